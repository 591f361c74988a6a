import { useEffect, useState } from 'react';
import { useDialog } from '../ui/dialog';
import { invokeCommand } from '../api/invokeCommand';
import type { SuiteDetails, SuiteInfo } from '../api/records';
import { capitalise } from '../ui/text';
import { LoadingRing, ViewFrame, ViewHeader } from '../ui/ViewFrame';
import { CatalogueDialog, LiftCard, ViewButton } from '../ui/look';
import './marketplace.css';

export const DEPARTMENTS = [
  'All',
  'Finance',
  'Marketing',
  'Sales',
  'HR',
  'Engineering',
  'Product',
  'Support',
  'Legal',
  'Executive',
  'Content',
] as const;

const TABS = ['agents', 'skills', 'workflows'] as const;
type Tab = (typeof TABS)[number];

export function MarketplaceView() {
  const dialog = useDialog();
  const [suites, setSuites] = useState<SuiteInfo[]>([]);
  const [installed, setInstalled] = useState<string[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [department, setDepartment] = useState<string>('All');
  const [details, setDetails] = useState<SuiteDetails | null>(null);
  const [tab, setTab] = useState<Tab>('agents');
  const [installing, setInstalling] = useState<string | null>(null);

  useEffect(() => {
    Promise.all([invokeCommand('list_marketplace_suites'), invokeCommand('get_installed_suites')])
      .then(([list, ids]) => {
        setSuites(list);
        setInstalled(ids);
      })
      .catch((error) => console.error('Failed to load marketplace:', error))
      .finally(() => setLoading(false));
  }, []);

  const install = async (id: string) => {
    setInstalling(id);
    try {
      await invokeCommand('install_suite', { suiteId: id });
      setInstalled((ids) => (ids.includes(id) ? ids : [...ids, id]));
    } catch (error) {
      console.error('Failed to install suite:', error);
      void dialog.alert('Failed to install suite. Please try again.');
    } finally {
      setInstalling(null);
    }
  };

  const uninstall = async (id: string) => {
    try {
      await invokeCommand('uninstall_suite', { suiteId: id });
      setInstalled((ids) => ids.filter((i) => i !== id));
    } catch (error) {
      console.error('Failed to uninstall suite:', error);
      void dialog.alert('Failed to uninstall suite. Please try again.');
    }
  };

  const openDetails = async (id: string) => {
    try {
      const suite = await invokeCommand('get_marketplace_suite', { suiteId: id });
      if (suite) {
        setDetails(suite);
        setTab('agents');
      }
    } catch (error) {
      console.error('Failed to load suite details:', error);
    }
  };

  const query = search.toLowerCase();
  const shown = suites.filter(
    (s) =>
      (s.name.toLowerCase().includes(query) || s.description.toLowerCase().includes(query)) &&
      (department === 'All' || s.department === department),
  );
  const isInstalled = (id: string) => installed.includes(id);
  const installButton = (id: string, [label, uninstallLabel]: [string, string], after?: () => void) =>
    isInstalled(id) ? (
      <ViewButton
        className="market-grow"
        onClick={() => {
          after?.();
          void uninstall(id);
        }}
      >
        {uninstallLabel}
      </ViewButton>
    ) : (
      <ViewButton
        primary
        className="market-grow"
        disabled={installing === id}
        onClick={() => {
          after?.();
          void install(id);
        }}
      >
        {installing === id ? 'Installing...' : label}
      </ViewButton>
    );

  return (
    <ViewFrame>
      <ViewHeader title="Agent Marketplace" subtitle="Install professional suites with one click" />
      <input
        type="search"
        className="market-search"
        placeholder="Search suites..."
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      <div role="group" aria-label="Departments" className="market-departments">
        {DEPARTMENTS.map((d) => (
          <button
            key={d}
            type="button"
            className="market-pill market-department"
            aria-pressed={d === department}
            onClick={() => setDepartment(d)}
          >
            {d}
          </button>
        ))}
      </div>

      {loading ? (
        <LoadingRing />
      ) : shown.length === 0 ? (
        <div className="market-none">
          <div className="market-none-mark">🔍</div>
          <p>No suites found matching your search.</p>
        </div>
      ) : (
        <div className="market-suites">
          {shown.map((s) => (
            <LiftCard key={s.id}>
              <article aria-label={s.name} className="market-suite">
                {isInstalled(s.id) && <span className="market-installed">Installed ✓</span>}
                <span className="market-icon">{s.icon}</span>
                <h3 className="market-suite-name">{s.name}</h3>
                <p className="market-suite-description">{s.description}</p>
                <p className="market-suite-counts">
                  {s.agent_count} Agents · {s.skill_count} Skills · {s.workflow_count} Flows
                </p>
                <div className="market-suite-actions">
                  {installButton(s.id, ['Install — 2 min setup', 'Uninstall'])}
                  <ViewButton className="market-grow" onClick={() => openDetails(s.id)}>
                    View Details
                  </ViewButton>
                </div>
              </article>
            </LiftCard>
          ))}
        </div>
      )}

      {details && (
        <CatalogueDialog
          item={details}
          nameSize={28}
          descriptionSize={15}
          maxWidth={800}
          onClose={() => setDetails(null)}
          footer={
            <div className="market-details-footer">
              {installButton(details.id, ['Install Suite', 'Uninstall Suite'], () => setDetails(null))}
            </div>
          }
        >
          <SuiteContents suite={details} tab={tab} onTab={setTab} />
        </CatalogueDialog>
      )}
    </ViewFrame>
  );
}

/** The details dialog's tabs and the agents, skills or workflows of the chosen one. */
function SuiteContents({ suite, tab, onTab }: { suite: SuiteDetails; tab: Tab; onTab: (tab: Tab) => void }) {
  return (
    <>
      <div role="tablist" className="market-tabs">
        {TABS.map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            className="market-pill market-tab"
            aria-selected={t === tab}
            onClick={() => onTab(t)}
          >
            {capitalise(t)}
          </button>
        ))}
      </div>
      <div role="tabpanel" className="market-tab-panel">
        {tab === 'agents' &&
          suite.agents?.map((a) => (
            <div key={a.name} className="market-entry">
              <div className="market-icon">{a.icon}</div>
              <h4 className="market-entry-name">{a.name}</h4>
              <p className="market-entry-kind">{a.role}</p>
              <p className="market-entry-description">{a.description}</p>
            </div>
          ))}
        {tab === 'skills' &&
          suite.skills?.map((s) => (
            <div key={s.name} className="market-entry market-skill">
              <h4 className="market-entry-name">{s.name}</h4>
              <p className="market-entry-kind">{s.category}</p>
              <p className="market-entry-description">{s.description}</p>
            </div>
          ))}
        {tab === 'workflows' &&
          suite.workflows?.map((w) => (
            <div key={w.name} className="market-entry market-workflow">
              <h4 className="market-entry-name">{w.name}</h4>
              <p className="market-entry-description">{w.description}</p>
              <ol className="market-steps">
                {w.steps?.map((step, i) => (
                  <li key={i} className="market-step">
                    <span className="market-step-number">{i + 1}</span>
                    {step}
                  </li>
                ))}
              </ol>
            </div>
          ))}
      </div>
    </>
  );
}
