import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTheme, type Palette } from './theme';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface ToastEntry {
  id: string;
  type: ToastType;
  message: string;
  duration: number;
}

export const DEFAULT_TOAST_DURATION = 5000;

export interface ToastApi {
  showToast: (type: ToastType, message: string, duration?: number) => void;
  success: (message: string, duration?: number) => void;
  error: (message: string, duration?: number) => void;
  warning: (message: string, duration?: number) => void;
  info: (message: string, duration?: number) => void;
}

// The symbol is dark on the accent fills, which keep their colour in both themes, and
// --white on electric blue.
const TOAST_LOOKS: Record<ToastType, { symbol: string; badge: (colors: Palette) => string; ink: string }> = {
  success: { symbol: '✓', badge: (c) => c.accentLime, ink: 'var(--on-accent)' },
  error: { symbol: '✕', badge: () => '#FF6B6B', ink: 'var(--on-accent)' },
  warning: { symbol: '⚠', badge: (c) => c.accent, ink: 'var(--on-accent)' },
  info: { symbol: 'ℹ', badge: (c) => c.accentBlue, ink: 'var(--white)' },
};

const ToastContext = createContext<ToastApi | null>(null);

export function ToastProvider({ children }: { children: ReactNode }) {
  const { colors } = useTheme();
  const [toasts, setToasts] = useState<ToastEntry[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const removeToast = useCallback((id: string) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(id);
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);

  const showToast = useCallback(
    (type: ToastType, message: string, duration: number = DEFAULT_TOAST_DURATION) => {
      const id = `toast-${Date.now()}-${Math.random()}`;
      setToasts((list) => [...list, { id, type, message, duration }]);
      if (duration > 0) timers.current.set(id, setTimeout(() => removeToast(id), duration));
    },
    [removeToast],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const api = useMemo<ToastApi>(
    () => ({
      showToast,
      success: (message, duration) => showToast('success', message, duration),
      error: (message, duration) => showToast('error', message, duration),
      warning: (message, duration) => showToast('warning', message, duration),
      info: (message, duration) => showToast('info', message, duration),
    }),
    [showToast],
  );

  return (
    <ToastContext.Provider value={api}>
      {children}
      <div
        aria-live="polite"
        style={{
          position: 'fixed',
          right: 20,
          bottom: 20,
          zIndex: 10000,
          display: 'flex',
          flexDirection: 'column',
          gap: 12,
          pointerEvents: 'none',
        }}
      >
        {toasts.map((toast) => {
          const look = TOAST_LOOKS[toast.type];
          return (
            <div
              key={toast.id}
              role={toast.type === 'error' ? 'alert' : 'status'}
              data-toast-type={toast.type}
              style={{
                pointerEvents: 'auto',
                display: 'flex',
                alignItems: 'center',
                gap: 12,
                minWidth: 300,
                maxWidth: 450,
                padding: '14px 18px',
                background: colors.bgCard,
                border: '2px solid var(--ink-blue)',
                borderRadius: 'var(--radius-card)',
                boxShadow: 'var(--shadow-hard-sm)',
                animation: 'slideInRight 0.3s ease-out',
              }}
            >
              <span
                aria-hidden="true"
                style={{
                  flex: '0 0 24px',
                  width: 24,
                  height: 24,
                  borderRadius: '50%',
                  border: '2px solid var(--ink-blue)',
                  background: look.badge(colors),
                  color: look.ink,
                  display: 'flex',
                  alignItems: 'center',
                  justifyContent: 'center',
                  fontWeight: 700,
                  fontSize: 12,
                }}
              >
                {look.symbol}
              </span>
              <span style={{ flex: 1, fontSize: 14, lineHeight: 1.4, color: colors.text }}>{toast.message}</span>
              <button
                type="button"
                aria-label="Close notification"
                onClick={() => removeToast(toast.id)}
                style={{
                  background: 'none',
                  border: 'none',
                  cursor: 'pointer',
                  fontSize: 18,
                  lineHeight: 1,
                  color: colors.textSecondary,
                }}
              >
                ×
              </button>
            </div>
          );
        })}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  const value = useContext(ToastContext);
  if (!value) throw new Error('useToast must be used within ToastProvider');
  return value;
}
