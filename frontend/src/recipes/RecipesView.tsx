import { ViewPlaceholder } from '../shared/ViewPlaceholder';

export function RecipesView() {
  return <ViewPlaceholder icon="📜" title="Recipes" />;
}
