import { EmptyState } from './EmptyState';
import { NavBar } from './NavBar';

/** Stands in for a view that is not built yet: the page frame with a short note. */
export function ViewPlaceholder({ icon, title }: { icon: string; title: string }) {
  return (
    <>
      <div className="noise-overlay" />
      <NavBar />
      <main style={{ position: 'absolute', top: 64, left: 0, right: 0, bottom: 0, overflowY: 'auto', background: 'var(--cream)' }}>
        <EmptyState icon={icon} title={title} description="This view is on its way." />
      </main>
    </>
  );
}
