import { useEffect, useState } from 'react';
import { useDialog } from '../ui/dialog';
import { invokeCommand } from '../api/invokeCommand';
import type { SuiteDetails, SuiteInfo } from '../api/records';
import { capitalise } from '../ui/text';
import { useTheme } from '../state/theme';
import { LoadingRing, ViewFrame, ViewHeader } from '../ui/ViewFrame';
import { CatalogueDialog, grid, LiftCard, ViewButton } from '../ui/look';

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
  const { colors } = useTheme();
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
        style={{ flex: 1 }}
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
        style={{ flex: 1, opacity: installing === id ? 0.6 : 1 }}
        disabled={installing === id}
        onClick={() => {
          after?.();
          void install(id);
        }}
      >
        {installing === id ? 'Installing...' : label}
      </ViewButton>
    );

  const block = (padding: number) => ({
    padding,
    background: colors.bg,
    border: `2px solid ${colors.border}`,
    borderRadius: 'var(--radius-card)',
  });

  return (
    <ViewFrame>
      <ViewHeader title="Agent Marketplace" subtitle="Install professional suites with one click" />
      <input
        type="search"
        placeholder="Search suites..."
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        style={{
          fontSize: 15,
          borderRadius: 'var(--radius-card)',
          boxShadow: `2px 2px 0 ${colors.shadow}`,
          marginBottom: 16,
        }}
      />
      <div
        role="group"
        aria-label="Departments"
        style={{ display: 'flex', gap: 8, overflowX: 'auto', paddingBottom: 8, marginBottom: 24 }}
      >
        {DEPARTMENTS.map((d) => (
          <button
            key={d}
            type="button"
            aria-pressed={d === department}
            onClick={() => setDepartment(d)}
            style={{
              flexShrink: 0,
              padding: '8px 16px',
              borderRadius: 'var(--radius-pill)',
              border: `2px solid ${colors.border}`,
              fontFamily: 'var(--font-body)',
              fontSize: 14,
              fontWeight: 600,
              cursor: 'pointer',
              ...(d === department
                ? { background: colors.accent, color: 'var(--on-accent)', boxShadow: `2px 2px 0 ${colors.shadow}` }
                : { background: colors.bgCard, color: colors.textSecondary }),
            }}
          >
            {d}
          </button>
        ))}
      </div>

      {loading ? (
        <LoadingRing />
      ) : shown.length === 0 ? (
        <div style={{ textAlign: 'center', padding: '80px 0', color: colors.textSecondary }}>
          <div style={{ fontSize: 48 }}>🔍</div>
          <p>No suites found matching your search.</p>
        </div>
      ) : (
        <div style={grid(360, 24)}>
          {shown.map((s) => (
            <LiftCard key={s.id}>
              <article aria-label={s.name} style={{ display: 'flex', flexDirection: 'column', gap: 12, flex: 1 }}>
                {isInstalled(s.id) && (
                  <span
                    style={{
                      position: 'absolute',
                      top: 16,
                      right: 16,
                      padding: '4px 10px',
                      borderRadius: 'var(--radius-pill)',
                      background: colors.accentLime,
                      color: 'var(--on-accent)',
                      fontSize: 12,
                      fontWeight: 700,
                    }}
                  >
                    Installed ✓
                  </span>
                )}
                <span style={{ fontSize: 32 }}>{s.icon}</span>
                <h3 style={{ fontSize: 20 }}>{s.name}</h3>
                <p style={{ fontSize: 14, minHeight: 63, color: colors.textSecondary }}>{s.description}</p>
                <p style={{ fontSize: 13, fontWeight: 600 }}>
                  {s.agent_count} Agents · {s.skill_count} Skills · {s.workflow_count} Flows
                </p>
                <div style={{ display: 'flex', gap: 12, marginTop: 'auto' }}>
                  {installButton(s.id, ['Install — 2 min setup', 'Uninstall'])}
                  <ViewButton style={{ flex: 1 }} onClick={() => openDetails(s.id)}>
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
            <div style={{ minWidth: 160, display: 'flex' }}>
              {installButton(details.id, ['Install Suite', 'Uninstall Suite'], () => setDetails(null))}
            </div>
          }
        >
          <div role="tablist" style={{ display: 'flex', gap: 8, marginBottom: 20 }}>
            {TABS.map((t) => (
              <button
                key={t}
                type="button"
                role="tab"
                aria-selected={t === tab}
                onClick={() => setTab(t)}
                style={{
                  padding: '8px 18px',
                  borderRadius: 'var(--radius-pill)',
                  border: `2px solid ${colors.border}`,
                  background: t === tab ? colors.accentBlue : 'transparent',
                  color: t === tab ? colors.bgCard : colors.text,
                  fontFamily: 'var(--font-body)',
                  fontSize: 14,
                  fontWeight: 600,
                  cursor: 'pointer',
                }}
              >
                {capitalise(t)}
              </button>
            ))}
          </div>
          <div role="tabpanel" style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
            {tab === 'agents' &&
              details.agents?.map((a) => (
                <div key={a.name} style={block(20)}>
                  <div style={{ fontSize: 32 }}>{a.icon}</div>
                  <h4 style={{ fontSize: 16 }}>{a.name}</h4>
                  <p style={{ fontSize: 13, fontWeight: 600, color: colors.accentBlue }}>{a.role}</p>
                  <p style={{ fontSize: 14 }}>{a.description}</p>
                </div>
              ))}
            {tab === 'skills' &&
              details.skills?.map((s) => (
                <div key={s.name} style={block(16)}>
                  <h4 style={{ fontSize: 14 }}>{s.name}</h4>
                  <p style={{ fontSize: 12, fontWeight: 600, color: 'var(--text-lavender)' }}>{s.category}</p>
                  <p style={{ fontSize: 13 }}>{s.description}</p>
                </div>
              ))}
            {tab === 'workflows' &&
              details.workflows?.map((w) => (
                <div key={w.name} style={block(20)}>
                  <h4 style={{ fontSize: 16 }}>{w.name}</h4>
                  <p style={{ fontSize: 14, marginBottom: 12 }}>{w.description}</p>
                  <ol style={{ listStyle: 'none', display: 'flex', flexDirection: 'column', gap: 8 }}>
                    {w.steps?.map((step, i) => (
                      <li key={i} style={{ display: 'flex', alignItems: 'center', gap: 12, fontSize: 14 }}>
                        <span
                          style={{
                            width: 28,
                            height: 28,
                            flexShrink: 0,
                            borderRadius: '50%',
                            background: colors.accentBlue,
                            color: colors.bgCard,
                            fontSize: 12,
                            fontWeight: 700,
                            display: 'flex',
                            alignItems: 'center',
                            justifyContent: 'center',
                          }}
                        >
                          {i + 1}
                        </span>
                        {step}
                      </li>
                    ))}
                  </ol>
                </div>
              ))}
          </div>
        </CatalogueDialog>
      )}
    </ViewFrame>
  );
}
