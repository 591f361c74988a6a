/** The providers the setup wizard offers. */
export type ProviderId = 'anthropic' | 'openai' | 'ollama';

export interface ModelOption {
  value: string;
  label: string;
}

/** The models the setup wizard offers per provider, which the settings view offers too; the first is the provider's default. */
export const PROVIDER_MODELS: Readonly<Record<ProviderId, readonly ModelOption[]>> = {
  anthropic: [
    { value: 'claude-sonnet-4-5', label: 'Claude Sonnet 4.5 (Recommended)' },
    { value: 'claude-opus-4', label: 'Claude Opus 4 (Smarter)' },
    { value: 'claude-haiku-4', label: 'Claude Haiku 4 (Faster)' },
  ],
  openai: [
    { value: 'gpt-4o', label: 'GPT-4o (Recommended)' },
    { value: 'gpt-4-turbo', label: 'GPT-4 Turbo' },
    { value: 'gpt-4', label: 'GPT-4' },
  ],
  ollama: [
    { value: 'llama3', label: 'Llama 3' },
    { value: 'mistral', label: 'Mistral' },
  ],
};
