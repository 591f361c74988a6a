import { invokeCommand } from '../api/invokeCommand';

/** "unlock" when a wallet file is there already; otherwise the user makes one. */
export type WalletMode = 'create' | 'import' | 'unlock';

export interface WalletForm {
  mode: WalletMode;
  password: string;
  confirmPassword: string;
  privateKey: string;
}

export const EMPTY_WALLET_FORM: WalletForm = { mode: 'create', password: '', confirmPassword: '', privateKey: '' };

/** A field of the form. */
export type WalletField = 'privateKey' | 'password' | 'confirmPassword';

/** What the user must mend before the wallet can be made: the text shown, and the field to mend. */
export interface WalletProblem {
  text: string;
  field: WalletField;
}

/** What keeps the form from being sent, or null when it can be. */
export function walletFormProblem(form: WalletForm): WalletProblem | null {
  if (form.mode === 'import' && form.privateKey.trim() === '')
    return { text: 'Enter the private key to import.', field: 'privateKey' };
  if (form.password === '') return { text: 'Enter a password for your wallet.', field: 'password' };
  if (form.mode !== 'unlock' && form.password !== form.confirmPassword)
    return { text: 'The two passwords do not match.', field: 'confirmPassword' };
  return null;
}

/** The back end's refusal to make the wallet, at the field it is about: the key of an import, else the password. */
export function walletFailure(form: WalletForm, text: string): WalletProblem {
  const aboutKey = form.mode === 'import' && /private key/i.test(text);
  return { text, field: aboutKey ? 'privateKey' : 'password' };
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
