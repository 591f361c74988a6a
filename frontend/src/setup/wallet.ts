import { invokeCommand } from '../shared/invokeCommand';

/** "unlock" when a wallet file is there already; otherwise the user makes one. */
export type WalletMode = 'create' | 'import' | 'unlock';

export interface WalletForm {
  mode: WalletMode;
  password: string;
  confirmPassword: string;
  privateKey: string;
}

export const EMPTY_WALLET_FORM: WalletForm = { mode: 'create', password: '', confirmPassword: '', privateKey: '' };

/** What keeps the form from being sent, or null when it can be. */
export function walletFormProblem(form: WalletForm): string | null {
  if (form.mode === 'import' && form.privateKey.trim() === '') return 'Enter the private key to import.';
  if (form.password === '') return 'Enter a password for your wallet.';
  if (form.mode !== 'unlock' && form.password !== form.confirmPassword) return 'The two passwords do not match.';
  return null;
}

/** Creates, imports or unlocks the wallet; resolves with its address. */
export function makeWallet(form: WalletForm): Promise<string> {
  switch (form.mode) {
    case 'create':
      return invokeCommand('generate_wallet', { password: form.password });
    case 'import':
      return invokeCommand('import_wallet', { privateKey: form.privateKey.trim(), password: form.password });
    case 'unlock':
      return invokeCommand('load_wallet', { password: form.password });
  }
}
