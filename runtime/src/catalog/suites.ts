export interface SuiteAgent {
  name: string;
  icon: string;
  role: string;
  description: string;
}

export interface Skill {
  id: string;
  name: string;
  category: string;
  description: string;
  // The instruction given to the agent; {{name}} is replaced by the input of that name.
  prompt: string;
}

export interface Workflow {
  id: string;
  name: string;
  description: string;
  // Each step is one agent turn, in order, within one conversation.
  steps: string[];
}

export interface Suite {
  id: string;
  name: string;
  department: string;
  description: string;
  icon: string;
  tags: string[];
  estimatedSetupTime: string;
  requiredApiKeys: string[];
  agents: SuiteAgent[];
  skills: Skill[];
  workflows: Workflow[];
}

const agent = (icon: string, name: string, role: string, description: string): SuiteAgent => ({
  icon,
  name,
  role,
  description,
});
const skill = (id: string, name: string, category: string, description: string, prompt: string): Skill => ({
  id,
  name,
  category,
  description,
  prompt,
});
const workflow = (id: string, name: string, description: string, steps: string[]): Workflow => ({
  id,
  name,
  description,
  steps,
});

export const SUITES: Suite[] = [
  {
    id: 'finance-ops',
    name: 'Finance Operations',
    department: 'Finance',
    description: 'Review invoices, track expenses and prepare monthly close summaries.',
    icon: '💰',
    tags: ['finance', 'accounting', 'reporting'],
    estimatedSetupTime: '2 min',
    requiredApiKeys: [],
    agents: [
      agent(
        '🧾',
        'Invoice Reviewer',
        'Accounts payable',
        'Checks invoices for missing fields, duplicates and odd amounts.',
      ),
      agent('📈', 'Close Assistant', 'Controller', 'Drafts the monthly close checklist and variance notes.'),
    ],
    skills: [
      skill(
        'finance-invoice-review',
        'Invoice Review',
        'Accounts payable',
        'Check an invoice for problems.',
        'Review this invoice and list missing fields, possible duplicates and unusual amounts:\n{{invoice}}',
      ),
      skill(
        'finance-expense-summary',
        'Expense Summary',
        'Reporting',
        'Summarise a list of expenses by category.',
        'Summarise these expenses by category with totals:\n{{expenses}}',
      ),
    ],
    workflows: [
      workflow('finance-monthly-close', 'Monthly Close', 'Prepare the month-end close.', [
        'List the steps of a month-end close for a small company for {{month}}.',
        'Write short variance notes a controller should check for {{month}}.',
        'Summarise the close checklist and the notes in one page.',
      ]),
    ],
  },
  {
    id: 'marketing-studio',
    name: 'Marketing Studio',
    department: 'Marketing',
    description: 'Plan campaigns, draft copy and review marketing performance.',
    icon: '📣',
    tags: ['marketing', 'campaigns', 'copywriting'],
    estimatedSetupTime: '2 min',
    requiredApiKeys: [],
    agents: [
      agent('✍️', 'Copywriter', 'Content', 'Writes headlines, ads and landing-page copy.'),
      agent('🗓️', 'Campaign Planner', 'Strategy', 'Turns goals into a campaign calendar.'),
    ],
    skills: [
      skill(
        'marketing-headlines',
        'Headline Ideas',
        'Copywriting',
        'Ten headlines for a product or topic.',
        'Write ten headlines for: {{topic}}',
      ),
      skill(
        'marketing-campaign-brief',
        'Campaign Brief',
        'Strategy',
        'A one-page campaign brief.',
        'Write a one-page campaign brief for: {{goal}}',
      ),
    ],
    workflows: [
      workflow('marketing-launch-plan', 'Launch Plan', 'Plan a product launch.', [
        'Describe the audience and the key message for launching {{product}}.',
        'Propose a four-week launch calendar for {{product}}.',
        'Draft the launch announcement for {{product}}.',
      ]),
    ],
  },
  {
    id: 'sales-accelerator',
    name: 'Sales Accelerator',
    department: 'Sales',
    description: 'Research prospects, write outreach and prepare for calls.',
    icon: '🤝',
    tags: ['sales', 'outreach', 'crm'],
    estimatedSetupTime: '2 min',
    requiredApiKeys: [],
    agents: [
      agent('🔎', 'Prospect Researcher', 'Sales development', 'Summarises what matters about a prospect.'),
      agent('📧', 'Outreach Writer', 'Sales development', 'Writes short, personal outreach emails.'),
    ],
    skills: [
      skill(
        'sales-outreach-email',
        'Outreach Email',
        'Outreach',
        'A short first-contact email.',
        'Write a short, personal outreach email to {{prospect}} about {{offer}}.',
      ),
      skill(
        'sales-call-prep',
        'Call Preparation',
        'Meetings',
        'Questions and talking points for a sales call.',
        'Prepare questions and talking points for a call with {{prospect}}.',
      ),
    ],
    workflows: [
      workflow('sales-account-plan', 'Account Plan', 'Build a plan for one account.', [
        'Summarise what we know about {{account}} and its likely needs.',
        'List the people to reach at {{account}} and what each cares about.',
        'Write a three-step plan to win {{account}}.',
      ]),
    ],
  },
  {
    id: 'people-ops',
    name: 'People Operations',
    department: 'HR',
    description: 'Write job descriptions, plan onboarding and answer policy questions.',
    icon: '🧑‍💼',
    tags: ['hr', 'hiring', 'onboarding'],
    estimatedSetupTime: '2 min',
    requiredApiKeys: [],
    agents: [
      agent('📝', 'Recruiter', 'Talent acquisition', 'Drafts job descriptions and interview plans.'),
      agent('🎒', 'Onboarding Guide', 'People operations', 'Plans the first weeks of a new hire.'),
    ],
    skills: [
      skill(
        'hr-job-description',
        'Job Description',
        'Hiring',
        'A job description for a role.',
        'Write a job description for the role: {{role}}',
      ),
      skill(
        'hr-interview-questions',
        'Interview Questions',
        'Hiring',
        'Structured interview questions.',
        'Write structured interview questions for: {{role}}',
      ),
    ],
    workflows: [
      workflow('hr-onboarding-plan', 'Onboarding Plan', "Plan a new hire's first month.", [
        'List what a new {{role}} needs before their first day.',
        'Plan the first week of a new {{role}} day by day.',
        'Set goals for the first 30 days of a new {{role}}.',
      ]),
    ],
  },
  {
    id: 'engineering-copilot',
    name: 'Engineering Copilot',
    department: 'Engineering',
    description: 'Review code, write tests and explain systems.',
    icon: '🛠️',
    tags: ['engineering', 'code', 'review'],
    estimatedSetupTime: '3 min',
    requiredApiKeys: ['GITHUB_PERSONAL_ACCESS_TOKEN'],
    agents: [
      agent('🔍', 'Code Reviewer', 'Senior engineer', 'Finds bugs and risky changes in code.'),
      agent('🧪', 'Test Writer', 'Quality', 'Writes unit tests for a piece of code.'),
      agent('📚', 'Explainer', 'Documentation', 'Explains how code or a system works.'),
    ],
    skills: [
      skill(
        'engineering-code-review',
        'Code Review',
        'Quality',
        'Review a piece of code.',
        'Review this code for bugs, unsafe input handling and unclear parts:\n{{code}}',
      ),
      skill(
        'engineering-unit-tests',
        'Unit Tests',
        'Quality',
        'Write unit tests for code.',
        'Write unit tests for this code:\n{{code}}',
      ),
    ],
    workflows: [
      workflow('engineering-bug-triage', 'Bug Triage', 'Turn a bug report into a plan.', [
        'Restate this bug report clearly and list what is missing: {{report}}',
        'List the likely causes of the bug.',
        'Propose a fix plan and the tests that would prove it.',
      ]),
    ],
  },
  {
    id: 'product-lab',
    name: 'Product Lab',
    department: 'Product',
    description: 'Write specs, prioritise features and synthesise feedback.',
    icon: '🧭',
    tags: ['product', 'roadmap', 'research'],
    estimatedSetupTime: '2 min',
    requiredApiKeys: [],
    agents: [
      agent('📋', 'Spec Writer', 'Product manager', 'Turns ideas into clear product specs.'),
      agent('🗳️', 'Prioritiser', 'Product strategy', 'Ranks features by value and effort.'),
    ],
    skills: [
      skill(
        'product-user-story',
        'User Stories',
        'Specs',
        'User stories with acceptance criteria.',
        'Write user stories with acceptance criteria for: {{feature}}',
      ),
      skill(
        'product-feedback-themes',
        'Feedback Themes',
        'Research',
        'Group feedback into themes.',
        'Group this user feedback into themes and rank them:\n{{feedback}}',
      ),
    ],
    workflows: [
      workflow('product-feature-spec', 'Feature Spec', 'From idea to spec.', [
        'Describe the problem behind this feature idea: {{idea}}',
        'Write the user stories and acceptance criteria.',
        'List risks, open questions and a rollout plan.',
      ]),
    ],
  },
  {
    id: 'support-desk',
    name: 'Support Desk',
    department: 'Support',
    description: 'Draft replies, build help articles and spot recurring issues.',
    icon: '🎧',
    tags: ['support', 'customers', 'helpdesk'],
    estimatedSetupTime: '2 min',
    requiredApiKeys: [],
    agents: [
      agent('💬', 'Reply Drafter', 'Support agent', 'Writes friendly, accurate replies to tickets.'),
      agent('📖', 'Knowledge Writer', 'Support content', 'Turns solved tickets into help articles.'),
    ],
    skills: [
      skill(
        'support-ticket-reply',
        'Ticket Reply',
        'Replies',
        'Draft a reply to a customer ticket.',
        'Draft a friendly, accurate reply to this ticket:\n{{ticket}}',
      ),
      skill(
        'support-help-article',
        'Help Article',
        'Knowledge base',
        'A help article from a solved issue.',
        'Write a help article that explains how to solve: {{issue}}',
      ),
    ],
    workflows: [
      workflow('support-escalation', 'Escalation Review', 'Prepare an escalated ticket for engineering.', [
        'Summarise this escalated ticket: {{ticket}}',
        'List the facts engineering needs and the questions to ask the customer.',
        'Draft the update to the customer.',
      ]),
    ],
  },
  {
    id: 'legal-review',
    name: 'Legal Review',
    department: 'Legal',
    description: 'Summarise contracts and flag risky clauses (not legal advice).',
    icon: '⚖️',
    tags: ['legal', 'contracts', 'compliance'],
    estimatedSetupTime: '2 min',
    requiredApiKeys: [],
    agents: [agent('📜', 'Contract Reader', 'Legal operations', 'Summarises contracts and flags unusual clauses.')],
    skills: [
      skill(
        'legal-contract-summary',
        'Contract Summary',
        'Contracts',
        "Summarise a contract's key terms.",
        'Summarise the key terms, dates and obligations of this contract:\n{{contract}}',
      ),
      skill(
        'legal-clause-risks',
        'Clause Risks',
        'Contracts',
        'Flag risky clauses.',
        "Flag clauses in this text that deserve a lawyer's attention, and say why:\n{{contract}}",
      ),
    ],
    workflows: [
      workflow('legal-nda-check', 'NDA Check', 'Check an NDA before signing.', [
        'Summarise this NDA: {{contract}}',
        'List its unusual or one-sided terms.',
        'Write the questions to send back before signing.',
      ]),
    ],
  },
  {
    id: 'executive-office',
    name: 'Executive Office',
    department: 'Executive',
    description: 'Briefings, board updates and decision memos.',
    icon: '🏛️',
    tags: ['executive', 'strategy', 'briefing'],
    estimatedSetupTime: '2 min',
    requiredApiKeys: [],
    agents: [
      agent('🗞️', 'Chief of Staff', 'Executive support', 'Prepares briefings and follows up on decisions.'),
      agent('📊', 'Board Writer', 'Communications', 'Drafts board and investor updates.'),
    ],
    skills: [
      skill(
        'executive-decision-memo',
        'Decision Memo',
        'Strategy',
        'A memo that frames a decision.',
        'Write a decision memo with options, trade-offs and a recommendation for: {{decision}}',
      ),
      skill(
        'executive-briefing',
        'Briefing',
        'Briefing',
        'A one-page briefing on a topic.',
        'Write a one-page executive briefing on: {{topic}}',
      ),
    ],
    workflows: [
      workflow('executive-board-update', 'Board Update', 'Draft a quarterly board update.', [
        'List the highlights and lowlights of the quarter from these notes: {{notes}}',
        'Write the key metrics section.',
        'Draft the full board update.',
      ]),
    ],
  },
  {
    id: 'content-engine',
    name: 'Content Engine',
    department: 'Content',
    description: 'Outline, write and repurpose articles and posts.',
    icon: '📝',
    tags: ['content', 'writing', 'social'],
    estimatedSetupTime: '2 min',
    requiredApiKeys: [],
    agents: [
      agent('🧱', 'Outliner', 'Editor', 'Builds clear outlines for long pieces.'),
      agent('♻️', 'Repurposer', 'Social media', 'Turns one piece into posts for each channel.'),
    ],
    skills: [
      skill(
        'content-outline',
        'Article Outline',
        'Writing',
        'An outline for an article.',
        'Write a detailed outline for an article about: {{topic}}',
      ),
      skill(
        'content-social-posts',
        'Social Posts',
        'Social',
        'Posts from an article.',
        'Write five social media posts from this text:\n{{text}}',
      ),
    ],
    workflows: [
      workflow('content-article', 'Article', 'From topic to finished article.', [
        'Write an outline for an article about {{topic}}.',
        'Write the article from the outline.',
        'Write a title, a summary and three social posts for the article.',
      ]),
    ],
  },
];

export function findSkill(id: string): { suite: Suite; skill: Skill } | undefined {
  for (const suite of SUITES) {
    const found = suite.skills.find((s) => s.id === id);
    if (found) return { suite, skill: found };
  }
  return undefined;
}

export function findWorkflow(id: string): { suite: Suite; workflow: Workflow } | undefined {
  for (const suite of SUITES) {
    const found = suite.workflows.find((w) => w.id === id);
    if (found) return { suite, workflow: found };
  }
  return undefined;
}
