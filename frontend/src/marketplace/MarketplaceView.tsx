import { ViewPlaceholder } from '../shared/ViewPlaceholder';

export function MarketplaceView() {
  return <ViewPlaceholder icon="🛍️" title="Marketplace" />;
}
