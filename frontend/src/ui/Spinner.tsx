import { useTheme } from '../state/theme';

export type SpinnerSize = 'sm' | 'md' | 'lg';

const SPINNER_SIZES: Record<SpinnerSize, number> = { sm: 16, md: 24, lg: 40 };

export function Spinner({ size = 'md', color }: { size?: SpinnerSize; color?: string }) {
  const { colors } = useTheme();
  const px = SPINNER_SIZES[size];
  const border = Math.max(2, px / 8);
  return (
    <div
      className="loading-spinner"
      role="progressbar"
      aria-label="Loading"
      style={{
        width: px,
        height: px,
        borderRadius: '50%',
        borderWidth: border,
        borderStyle: 'solid',
        borderColor: colors.bg,
        borderTopColor: color ?? colors.accent,
        animation: 'spin 0.8s linear infinite',
        flexShrink: 0,
      }}
    />
  );
}
