import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { userEvent } from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { DialogProvider, useDialog, type DialogApi } from './dialog';
import { ThemeProvider } from '../state/theme';

let dialog: DialogApi;
function Grab() {
  dialog = useDialog();
  return null;
}

function renderDialogs() {
  return render(
    <ThemeProvider>
      <DialogProvider>
        <Grab />
      </DialogProvider>
    </ThemeProvider>,
  );
}

describe('page-drawn dialogs', () => {
  it('answers a confirm with OK as true and with Cancel or Escape as false', async () => {
    renderDialogs();
    let answer!: Promise<boolean>;
    act(() => void (answer = dialog.confirm('Delete this conversation?')));
    expect(screen.getByRole('dialog', { name: 'Delete this conversation?' })).toBeVisible();
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    await expect(answer).resolves.toBe(true);

    act(() => void (answer = dialog.confirm('Again?')));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await expect(answer).resolves.toBe(false);

    act(() => void (answer = dialog.confirm('Once more?')));
    fireEvent.keyDown(screen.getByRole('button', { name: 'OK' }), { key: 'Escape' });
    await expect(answer).resolves.toBe(false);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('answers a prompt with the edited text, or null when cancelled', async () => {
    const user = userEvent.setup();
    renderDialogs();
    let answer!: Promise<string | null>;
    act(() => void (answer = dialog.prompt('Rename conversation:', 'Old title')));
    const field = screen.getByRole('textbox');
    expect(field).toHaveValue('Old title');
    expect(field).toHaveFocus();
    await user.clear(field);
    await user.type(field, 'New title{Enter}');
    await expect(answer).resolves.toBe('New title');

    act(() => void (answer = dialog.prompt('Rename conversation:', 'Keep')));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await expect(answer).resolves.toBeNull();
  });

  it('hides what is typed into a secret prompt', async () => {
    const user = userEvent.setup();
    renderDialogs();
    let answer!: Promise<string | null>;
    act(() => void (answer = dialog.prompt('Wallet password:', '', { secret: true })));
    const field = screen.getByLabelText('Wallet password:', { selector: 'input' });
    expect(field).toHaveAttribute('type', 'password');
    await user.type(field, 's3cret{Enter}');
    await expect(answer).resolves.toBe('s3cret');
  });

  it('shows alerts one after another, each closed by OK', async () => {
    renderDialogs();
    let first!: Promise<void>;
    let second!: Promise<void>;
    act(() => {
      first = dialog.alert('Recipe creation coming soon!');
      second = dialog.alert('File type not supported: a.docx');
    });
    expect(screen.getByRole('alertdialog')).toHaveTextContent('Recipe creation coming soon!');
    expect(screen.queryByRole('button', { name: 'Cancel' })).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    await expect(first).resolves.toBeUndefined();
    expect(screen.getByRole('alertdialog')).toHaveTextContent('File type not supported: a.docx');
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    await expect(second).resolves.toBeUndefined();
  });

  it('settles open dialogs as cancelled when the page goes away', async () => {
    const { unmount } = renderDialogs();
    let answer!: Promise<boolean>;
    act(() => void (answer = dialog.confirm('Leave?')));
    unmount();
    await expect(answer).resolves.toBe(false);
  });

  it('refuses to work outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useDialog())).toThrow('useDialog must be used within DialogProvider');
  });
});
