import type { ProviderId } from '../api/models';

export { PROVIDER_MODELS, type ModelOption, type ProviderId } from '../api/models';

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
