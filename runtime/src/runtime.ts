// The methods of the line protocol, one handler each.
import * as path from 'node:path';
import { Agent, Conversation, type EventSink } from './agent';
import { builtinNeeds, builtinServers, upgradeBuiltin } from './catalog/servers';
import { EXTENSIONS, type Extension } from './catalog/extensions';
import { DISTROS, type Distro } from './catalog/distros';
import { SUITES, findSkill, findWorkflow, type Suite } from './catalog/suites';
import type { RuntimeConfig } from './config';
import { McpManager, handshakeMs, missingEnv, type ServerConfig } from './mcp';
import {
  type Params,
  boolParam,
  optionalTextMapParam,
  optionalTextParam,
  optionalTurnsParam,
  textListParam,
  textParam,
} from './protocol';
import { RecipeBook, fillTemplate, prepareRun } from './recipes';
import { readJson, writeJsonAtomic } from './store';
import { isStringArray } from './guards';

export type Handler = (params: Params, emit: EventSink) => Promise<unknown> | unknown;

const OK = { ok: true };

export class Runtime {
  readonly mcp: McpManager;
  private readonly agent: Agent;
  private readonly recipes: RecipeBook;
  private readonly builtins: ServerConfig[];
  private readonly installedFile: string;
  private readonly distroFile: string;
  private installed: string[];
  private currentDistro: string | null;
  // The sessions of the desktop's conversations, by conversation id.
  private readonly sessions = new Map<string, Conversation>();
  readonly methods: Record<string, Handler>;

  constructor(config: RuntimeConfig, env: NodeJS.ProcessEnv) {
    const ws = config.workspacePath;
    this.builtins = builtinServers(ws);
    this.mcp = new McpManager(ws, this.builtins, {
      secrets: [config.apiKey],
      handshakeMs: handshakeMs(env),
      needs: builtinNeeds,
      upgrade: (s) => upgradeBuiltin(s, this.builtins),
    });
    this.agent = new Agent({ ...config, env, mcp: this.mcp });
    this.recipes = new RecipeBook(ws);
    this.installedFile = path.join(ws, '.orvane', 'installed-suites.json');
    this.installed = readJson(this.installedFile, [], isStringArray);
    this.distroFile = path.join(ws, '.orvane', 'distro.json');
    const stored = readJson<{ name: string | null }>(
      this.distroFile,
      { name: null },
      (v): v is { name: string | null } => {
        const n = (v as { name?: unknown })?.name;
        return typeof n === 'string' || n === null;
      },
    );
    this.currentDistro = DISTROS.some((d) => d.name === stored.name) ? stored.name : null;

    this.methods = {
      send: (p) => this.send(p),
      send_stream: (p, emit) => this.send(p, emit),

      mcp_servers: () => ({ servers: this.mcp.list() }),
      mcp_tools: () => ({
        tools: this.mcp
          .tools()
          .map((t) => ({ name: t.name, description: t.description || null, server_name: t.server })),
      }),
      mcp_add_server: (p) => {
        this.mcp.add({
          name: textParam(p, 'name'),
          description: optionalTextParam(p, 'description') ?? '',
          command: textParam(p, 'command'),
          args: textListParam(p, 'args'),
          env: optionalTextMapParam(p, 'env') ?? null,
          enabled: p.enabled === undefined ? true : boolParam(p, 'enabled'),
          built_in: p.builtIn === undefined ? false : boolParam(p, 'builtIn'),
        });
        return OK;
      },
      mcp_remove_server: (p) => (this.mcp.remove(textParam(p, 'name')), OK),
      mcp_toggle_server: (p) => (this.mcp.setEnabled(textParam(p, 'name'), boolParam(p, 'enabled')), OK),
      mcp_update_server: (p) => (this.mcp.updateEnv(textParam(p, 'name'), optionalTextMapParam(p, 'env')), OK),

      list_extensions: () => ({ extensions: EXTENSIONS.map((e) => ({ ...e, active: this.extensionActive(e) })) }),
      activate_extension: (p) => (this.activateExtension(this.extension(textParam(p, 'name'))), OK),
      deactivate_extension: (p) => {
        const e = this.extension(textParam(p, 'name'));
        this.mcp.applyEnabled(e.mcp_servers.map((name) => ({ server: this.server(name), enabled: false })));
        return OK;
      },

      marketplace_list: () => ({ suites: SUITES.map((s) => this.suiteView(s)) }),
      marketplace_get: (p) => ({ suite: this.suiteView(this.suite(textParam(p, 'suiteId'))) }),
      marketplace_install: (p) => {
        const s = this.suite(textParam(p, 'suiteId'));
        if (!this.installed.includes(s.id)) this.saveInstalled([...this.installed, s.id]);
        return OK;
      },
      marketplace_uninstall: (p) => {
        const id = textParam(p, 'suiteId');
        if (this.installed.includes(id)) this.saveInstalled(this.installed.filter((x) => x !== id));
        return OK;
      },
      marketplace_installed: () => ({ installed: [...this.installed] }),
      marketplace_is_installed: (p) => ({ isInstalled: this.installed.includes(textParam(p, 'suiteId')) }),

      list_distros: () => ({ distros: DISTROS }),
      apply_distro: (p) => ({ ...OK, needs_setup: this.applyDistro(this.distro(textParam(p, 'name'))) }),
      get_current_distro: () => ({ distro: DISTROS.find((d) => d.name === this.currentDistro) ?? null }),

      recipe_list: () => ({ recipes: this.recipes.list() }),
      recipe_get: (p) => ({ recipe: this.recipes.get(textParam(p, 'name')) }),
      recipe_save: (p) => ({ recipe: this.recipes.save(p.recipe) }),
      recipe_delete: (p) => (this.recipes.delete(textParam(p, 'name')), OK),
      recipe_export: (p) => ({ path: this.recipes.export(textParam(p, 'name'), textParam(p, 'path')) }),
      recipe_run: (p) => this.runRecipe(textParam(p, 'name'), optionalTextMapParam(p, 'inputs') ?? {}),
      recipe_create_from_history: (p) => this.recipeFromHistory(textParam(p, 'name')),

      skill_execute: (p) => this.executeSkill(textParam(p, 'skillId'), optionalTextMapParam(p, 'input') ?? {}),
      workflow_run: (p) => this.runWorkflow(textParam(p, 'workflowId'), optionalTextMapParam(p, 'input') ?? {}),
    };
  }

  start(): void {
    this.mcp.start();
  }

  // A message in a conversation of the desktop names it (`conversationId`) and
  // comes with the turns the desktop stored in it (`history`). It is answered in
  // that conversation's session alone, which keeps every turn of it, also those
  // the desktop does not store; a conversation without a session yet starts
  // from the stored turns. Without them, from the runtime's own chat.
  private async send(p: Params, emit?: EventSink): Promise<unknown> {
    const text = textParam(p, 'text');
    const id = optionalTextParam(p, 'conversationId');
    const history = optionalTurnsParam(p, 'history');
    const conversation =
      (id !== undefined ? this.sessions.get(id) : undefined) ??
      (history || id !== undefined ? Conversation.of(history ?? []) : this.agent.chat);
    const reply = await this.agent.turn(text, conversation, { model: optionalTextParam(p, 'model'), onEvent: emit });
    // Kept only once a turn has gone through: until then the stored turns are the whole story.
    if (id !== undefined) this.sessions.set(id, conversation);
    return { text: reply };
  }

  // Runs instructions one after the other in a conversation of their own, so
  // the chat's history is left as it was. With `numbered`, a failed step says
  // which one it was.
  private async runSteps(steps: string[], numbered = false): Promise<{ step: string; output: string }[]> {
    const conversation = new Conversation();
    const out: { step: string; output: string }[] = [];
    for (const [i, step] of steps.entries()) {
      try {
        out.push({ step, output: await this.agent.turn(step, conversation) });
      } catch (err) {
        if (!numbered) throw err;
        const text = err instanceof Error ? err.message : String(err);
        throw new Error(`Step ${i + 1}/${steps.length} failed: ${text}`, { cause: err });
      }
    }
    return out;
  }

  private async runRecipe(name: string, inputs: Record<string, string>): Promise<unknown> {
    const recipe = this.recipes.get(name);
    const steps = await this.runSteps(prepareRun(recipe, inputs), true);
    return { recipe: recipe.name, steps, output: steps.at(-1)?.output ?? '' };
  }

  private recipeFromHistory(name: string): unknown {
    const texts = this.agent.chat.userTexts();
    if (texts.length === 0) throw new Error('The conversation has no messages to make a recipe from');
    const recipe = this.recipes.save({
      name,
      description: `Made from a conversation of ${texts.length} message${texts.length === 1 ? '' : 's'}`,
      instructions: texts,
    });
    return { recipe };
  }

  private async executeSkill(id: string, input: Record<string, string>): Promise<unknown> {
    const found = findSkill(id);
    if (!found) throw new Error(`Unknown skill: ${id}`);
    this.requireInstalled(found.suite);
    const [step] = await this.runSteps([withInputs(found.skill.prompt, input)]);
    return { result: step.output };
  }

  private async runWorkflow(id: string, input: Record<string, string>): Promise<unknown> {
    const found = findWorkflow(id);
    if (!found) throw new Error(`Unknown workflow: ${id}`);
    this.requireInstalled(found.suite);
    const steps = await this.runSteps(found.workflow.steps.map((s) => fillTemplate(s, input)));
    return { result: { workflow: found.workflow.id, steps, output: steps.at(-1)?.output ?? '' } };
  }

  private requireInstalled(suite: Suite): void {
    if (!this.installed.includes(suite.id)) throw new Error(`Install the suite ${suite.name} first`);
  }

  private suite(id: string): Suite {
    const s = SUITES.find((x) => x.id === id);
    if (!s) throw new Error(`Unknown suite: ${id}`);
    return s;
  }

  private suiteView(s: Suite): unknown {
    return { ...s, isInstalled: this.installed.includes(s.id) };
  }

  private saveInstalled(next: string[]): void {
    writeJsonAtomic(this.installedFile, next);
    this.installed = next;
  }

  private server(name: string): ServerConfig {
    const s = this.mcp.config(name) ?? this.builtins.find((b) => b.name === name);
    if (!s) throw new Error(`MCP server not found: ${name}`);
    return s;
  }

  private extension(name: string): Extension {
    const e = EXTENSIONS.find((x) => x.name === name);
    if (!e) throw new Error(`Unknown extension: ${name}`);
    return e;
  }

  private extensionActive(e: Extension): boolean {
    return e.mcp_servers.every((name) => this.mcp.config(name)?.enabled === true);
  }

  private activateExtension(e: Extension): void {
    const servers = e.mcp_servers.map((name) => this.server(name));
    const missing = missingEnv(servers, e.required_env);
    if (missing.length > 0) {
      throw new Error(
        `Extension ${e.name} needs ${missing.join(', ')}: set it in the environment of its MCP server first`,
      );
    }
    this.mcp.applyEnabled(servers.map((server) => ({ server, enabled: true })));
  }

  private distro(name: string): Distro {
    const d = DISTROS.find((x) => x.name === name);
    if (!d) throw new Error(`Unknown distro: ${name}`);
    return d;
  }

  // Switches on the distro's servers and off the other built-in ones; servers
  // the user added keep their state. A server that lacks what it needs (an API
  // key) stays off; the names of those are answered.
  private applyDistro(d: Distro): string[] {
    const builtIn = new Set(this.builtins.map((b) => b.name));
    for (const s of this.mcp.list()) if (s.built_in) builtIn.add(s.name);
    const needsSetup = d.mcp_servers.filter((name) => builtinNeeds(this.server(name)) !== null);
    const on = (name: string) => d.mcp_servers.includes(name) && !needsSetup.includes(name);
    this.mcp.applyEnabled([...builtIn].map((name) => ({ server: this.server(name), enabled: on(name) })));
    writeJsonAtomic(this.distroFile, { name: d.name });
    this.currentDistro = d.name;
    return needsSetup;
  }
}

function withInputs(prompt: string, input: Record<string, string>): string {
  const filled = fillTemplate(prompt, input);
  const unused = Object.entries(input).filter(
    ([key]) => !new RegExp(`\\{\\{\\s*${escapeRegExp(key)}\\s*\\}\\}`).test(prompt),
  );
  if (unused.length === 0) return filled;
  return `${filled}\n\n${unused.map(([k, v]) => `${k}: ${v}`).join('\n')}`;
}

function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}
