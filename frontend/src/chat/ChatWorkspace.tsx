import { ViewPlaceholder } from '../shared/ViewPlaceholder';

export function ChatWorkspace() {
  return <ViewPlaceholder icon="💬" title="Chat" />;
}
