import { ViewPlaceholder } from '../shared/ViewPlaceholder';

export function AgentExplorerView() {
  return <ViewPlaceholder icon="🔭" title="Agent Explorer" />;
}
