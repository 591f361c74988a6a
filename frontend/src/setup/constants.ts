export type ProviderId = 'anthropic' | 'openai' | 'ollama';

export interface Provider {
  id: ProviderId;
  name: string;
  recommended: boolean;
}

export const PROVIDERS: readonly Provider[] = [
  { id: 'anthropic', name: 'Anthropic', recommended: true },
  { id: 'openai', name: 'OpenAI', recommended: false },
  { id: 'ollama', name: 'Ollama (Free)', recommended: false },
];

export interface ModelOption {
  value: string;
  label: string;
}

/** The models offered per provider; the first is the provider's default. */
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

export interface Distro {
  id: string;
  name: string;
  emoji: string;
  tagline: string;
  description: string;
  servers: readonly string[];
}

export const DISTROS: readonly Distro[] = [
  {
    id: 'general',
    name: 'General',
    emoji: '🎯',
    tagline: 'Good at everything',
    description: 'All-purpose assistant with full capabilities',
    servers: ['filesystem', 'github', 'brave-search', 'fetch', 'browser'],
  },
  {
    id: 'developer',
    name: 'Developer',
    emoji: '🔧',
    tagline: 'Code, debug, deploy',
    description: 'Specialized for software development workflows',
    servers: ['filesystem', 'github', 'code-execution'],
  },
  {
    id: 'researcher',
    name: 'Researcher',
    emoji: '🔍',
    tagline: 'Search, analyze, synthesize',
    description: 'Deep research with web search and browser automation',
    servers: ['brave-search', 'fetch', 'browser'],
  },
  {
    id: 'analyst',
    name: 'Data Analyst',
    emoji: '📊',
    tagline: 'Crunch numbers, visualize',
    description: 'Data processing, analysis, and visualization',
    servers: ['filesystem', 'code-execution', 'fetch'],
  },
];

/** What the user chooses on the way through the wizard. */
export interface WizardChoices {
  provider: ProviderId;
  apiKey: string;
  model: string;
  /** The chosen distro's `id`. */
  distro: string;
}

export const DEFAULT_CHOICES: WizardChoices = {
  provider: 'anthropic',
  apiKey: '',
  model: 'claude-sonnet-4-5',
  distro: 'general',
};

export const AGENT_NAME = 'Kavrel';
export const WIZARD_WORKSPACE_PATH = '~/Orvane/workspace';

/** The API-key field's placeholder: Anthropic's prefix for Anthropic, OpenAI's otherwise. */
export function keyPlaceholder(provider: ProviderId): string {
  return provider === 'anthropic' ? 'sk-ant-...' : 'sk-...';
}

/** Where to get a key: Anthropic's console for Anthropic, OpenAI's otherwise. */
export function keyConsoleUrl(provider: ProviderId): string {
  return provider === 'anthropic'
    ? 'https://console.anthropic.com/settings/keys'
    : 'https://platform.openai.com/api-keys';
}
