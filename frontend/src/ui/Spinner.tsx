import { useTheme } from '../state/theme';
import './ui.css';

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
      style={{ width: px, height: px, borderWidth: border, borderTopColor: color ?? colors.accent }}
    />
  );
}
