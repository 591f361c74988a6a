import { screen, waitFor, within } from '@testing-library/react';
import { userEvent } from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { answerCommands, fails, type Answer, type BackendCall } from '../test/backend';
import { renderAt } from '../test/render';
import { DashboardView, RING_RADIUS } from './DashboardView';

vi.mock('../api/invokeCommand', async (original) => ({
  ...(await original<typeof import('../api/invokeCommand')>()),
  invokeCommand: vi.fn(),
}));

const CONFIG = { name: 'Nova Prime', model: 'anthropic/claude-sonnet-4-5', api_key: 'k', agent_id: 'nova' };
const reputation = (score: number) => ({
  agent_id: 'nova',
  score,
  total_attestations: 3,
  passed_attestations: 3,
  failed_attestations: 0,
});

const BACKEND: Record<string, Answer> = {
  get_agent_config: CONFIG,
  get_agent_status: { running: true, pid: 7 },
  get_reputation: reputation(60),
};

let calls: BackendCall[] = [];
const arc = () => screen.getByTestId('score-arc');
const scoreText = () => screen.getByTestId('score-value').textContent;

async function openDashboard(overrides: Record<string, Answer> = {}) {
  calls = answerCommands({ ...BACKEND, ...overrides });
  renderAt(<DashboardView />, '/dashboard');
  await waitFor(() => expect(calls.length).toBeGreaterThan(0));
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('trust ring', () => {
  it.each([
    [29.9, 'var(--red-strong)'],
    [30, 'var(--yellow)'],
    [59.9, 'var(--yellow)'],
    [60, 'var(--accent-lime)'],
    [95, 'var(--accent-lime)'],
  ])('draws the score %s in %s', async (score, colour) => {
    await openDashboard({ get_reputation: reputation(score) });
    await waitFor(() => expect(scoreText()).toBe(score.toFixed(1)));
    expect(arc()).toHaveAttribute('stroke', colour);
  });

  it('keeps 84.7 in light green, leaving about 81.7 of 534.1 units empty, when no agent id is stored', async () => {
    await openDashboard({ get_agent_config: { ...CONFIG, agent_id: null } });
    await waitFor(() => expect(calls.map((c) => c.cmd)).toEqual(['get_agent_config', 'get_agent_status']));
    expect(scoreText()).toBe('84.7');
    expect(arc()).toHaveAttribute('stroke', 'var(--accent-lime)');
    const circumference = Number(arc().getAttribute('stroke-dasharray'));
    expect(circumference).toBeCloseTo(2 * Math.PI * RING_RADIUS, 6);
    expect(circumference).toBeCloseTo(534.07, 1);
    expect(Number(arc().getAttribute('stroke-dashoffset'))).toBeCloseTo(81.71, 1);
  });

  it('asks the reputation under the stored agent id and shows it in the navigation bar', async () => {
    await openDashboard({ get_reputation: reputation(72) });
    await waitFor(() => expect(scoreText()).toBe('72.0'));
    expect(calls.find((c) => c.cmd === 'get_reputation')?.args).toEqual({ agentId: 'nova' });
    expect(screen.getByTitle('View trust score')).toHaveTextContent('72.0');
  });

  it('keeps the initial score when the chain cannot be asked', async () => {
    await openDashboard({ get_reputation: fails('Failed to get reputation: timeout') });
    await waitFor(() =>
      expect(console.error).toHaveBeenCalledWith('Failed to load data:', 'Failed to get reputation: timeout'),
    );
    expect(scoreText()).toBe('84.7');
    expect(screen.getByRole('img', { name: 'Agent running' })).toBeVisible();
  });
});

describe('identity', () => {
  it('shows the configured name with a lower-case handle and the running dot', async () => {
    await openDashboard();
    const identity = within(screen.getByRole('region', { name: 'Agent Identity' }));
    expect(await identity.findByText('@nova prime')).toBeVisible();
    expect(identity.getByText('Nova Prime')).toBeVisible();
    expect(screen.getByText('Trust layer analytics for Nova Prime')).toBeVisible();
    expect(screen.getByRole('img', { name: 'Agent running' })).toBeVisible();
  });

  it.each([
    [{ running: true, pid: 7 }, 'Agent running'],
    [{ running: false, pid: null }, 'Agent stopped'],
  ])('shows the dot the agent status %o calls for', async (status, dot) => {
    await openDashboard({ get_agent_status: status });
    await waitFor(() => expect(calls.map((c) => c.cmd)).toContain('get_reputation'));
    expect(await screen.findByRole('img', { name: dot })).toBeVisible();
  });

  it.each([
    ['no configuration', null],
    ['an empty name', { ...CONFIG, name: '', agent_id: null }],
  ])('falls back to Kavrel with %s', async (_, config) => {
    await openDashboard({ get_agent_config: config });
    await waitFor(() => expect(calls.map((c) => c.cmd)).toContain('get_agent_status'));
    expect(screen.getByText('Trust layer analytics for Kavrel')).toBeVisible();
    expect(screen.getByText('@kavrel')).toBeVisible();
    expect(calls.map((c) => c.cmd)).not.toContain('get_reputation');
  });

  it('stops at the first failed call and keeps what it had', async () => {
    await openDashboard({ get_agent_config: fails('boom') });
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('Failed to load data:', 'boom'));
    expect(calls.map((c) => c.cmd)).toEqual(['get_agent_config']);
    expect(screen.getByRole('img', { name: 'Agent stopped' })).toBeVisible();
    expect(screen.getByText('@kavrel')).toBeVisible();
  });

  it('copies the wallet address silently and leads from the activity to the chat', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    const user = userEvent.setup({ delay: null });
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await openDashboard();
    await user.click(screen.getByRole('button', { name: 'Copy wallet address' }));
    expect(writeText).toHaveBeenCalledWith('0x742d...35A9');
    expect(screen.getAllByTestId('activity')).toHaveLength(5);
    await user.click(screen.getByRole('button', { name: 'View All Activity →' }));
    expect(screen.getByTestId('path')).toHaveTextContent('/workspace');
  });
});
