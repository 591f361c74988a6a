// The back-end commands the page calls, as one table of types: for each command the argument
// object it takes (camelCase keys, as the commands read them) and what it answers (null for a
// command without a result). `invokeCommand` takes only these names, each with its own
// arguments, so a misspelt name or a wrong argument is found by the type check of the build.
// Types only: nothing of the table is left in the built page.
import type {
  AgentConfig,
  AgentStatus,
  CatalogueEntry,
  ChatMessageRecord,
  Conversation,
  ConversationSummary,
  GatewayStatus,
  McpServer,
  McpTool,
  OrvaneDesktopSettings,
  Recipe,
  ReputationInfo,
  SettingsRestart,
  SuiteDetails,
  SuiteInfo,
} from './records';

/** The argument object of a command that reads none. */
type NoArgs = Record<string, never>;

export interface Commands {
  // The agent's configuration, model and settings.
  get_agent_config: { args: NoArgs; answer: AgentConfig | null };
  save_agent_config: { args: { name: string; model: string; apiKey: string }; answer: null };
  load_settings: { args: NoArgs; answer: OrvaneDesktopSettings };
  save_settings: { args: { settings: OrvaneDesktopSettings }; answer: null };
  validate_api_key: { args: { provider: string; apiKey: string; model: string }; answer: boolean };
  // No view calls these two; the command bridge's own tests do.
  get_model: { args: NoArgs; answer: string };
  set_model: { args: { model: string }; answer: null };

  // The wallet.
  check_wallet_exists: { args: NoArgs; answer: boolean };
  get_wallet_address: { args: NoArgs; answer: string | null };
  generate_wallet: { args: { password: string }; answer: string };
  import_wallet: { args: { privateKey: string; password: string }; answer: string };
  load_wallet: { args: { password: string }; answer: string };
  get_reputation: { args: { agentId: string }; answer: ReputationInfo };

  // The agent runtime.
  get_agent_status: { args: NoArgs; answer: AgentStatus };
  start_agent: { args: NoArgs; answer: null };
  stop_agent: { args: NoArgs; answer: null };
  // The page always sends the open conversation's id, so that the agent answers from that
  // conversation alone.
  send_message: { args: { message: string; conversationId: string | null }; answer: string };

  // Conversations and files.
  create_conversation_cmd: { args: { title?: string | null }; answer: Conversation };
  load_conversation_cmd: { args: { id: string }; answer: Conversation };
  list_conversations_cmd: { args: NoArgs; answer: ConversationSummary[] };
  search_conversations_cmd: { args: { query: string }; answer: ConversationSummary[] };
  rename_conversation_cmd: { args: { id: string; title: string }; answer: null };
  delete_conversation_cmd: { args: { id: string }; answer: null };
  save_message_cmd: { args: { conversationId: string; message: ChatMessageRecord }; answer: null };
  set_active_conversation: { args: { id: string }; answer: null };
  get_active_conversation: { args: NoArgs; answer: string | null };
  get_workspace_path: { args: NoArgs; answer: string };
  process_dropped_file: { args: { filePath: string; workspacePath: string }; answer: string };
  pick_workspace_folder: { args: NoArgs; answer: string | null };

  // The gateway.
  sidecar_status: { args: NoArgs; answer: GatewayStatus };
  update_gateway_config_with_settings: { args: NoArgs; answer: SettingsRestart };

  // MCP servers.
  list_mcp_servers: { args: NoArgs; answer: McpServer[] };
  list_mcp_tools: { args: NoArgs; answer: McpTool[] };
  get_builtin_mcp_servers: { args: NoArgs; answer: CatalogueEntry[] };
  get_mcp_categories: { args: NoArgs; answer: string[] };
  add_mcp_server: {
    args: {
      name: string;
      description: string;
      command: string;
      args: string[];
      env?: Record<string, string>;
      enabled: boolean;
    };
    answer: null;
  };
  remove_mcp_server: { args: { name: string }; answer: null };
  toggle_mcp_server: { args: { name: string; enabled: boolean }; answer: null };
  update_mcp_server_config: { args: { name: string; env: Record<string, string> }; answer: null };

  // Marketplace suites and recipes.
  list_marketplace_suites: { args: NoArgs; answer: SuiteInfo[] };
  get_marketplace_suite: { args: { suiteId: string }; answer: SuiteDetails | null };
  get_installed_suites: { args: NoArgs; answer: string[] };
  install_suite: { args: { suiteId: string }; answer: null };
  uninstall_suite: { args: { suiteId: string }; answer: null };
  list_recipes: { args: NoArgs; answer: Recipe[] };
  get_recipe: { args: { name: string }; answer: Recipe | null };
  // Answers the run's output: the agent's text at the recipe's last step.
  run_recipe: { args: { name: string; inputs: Record<string, string> }; answer: string };
  export_recipe: { args: { name: string; path: string }; answer: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<Name extends CommandName> = Commands[Name]['args'];
export type CommandAnswer<Name extends CommandName> = Commands[Name]['answer'];

/** The commands that may be called without an argument object. */
export type CommandWithoutArgs = {
  [Name in CommandName]: Record<string, never> extends CommandArgs<Name> ? Name : never;
}[CommandName];
