import { render, screen } from '@testing-library/react';

// The page's tests look for controls the way the user does: one the user cannot see is not
// there for them.
describe('the test set-up', () => {
  it('finds no control that is hidden by itself or by an ancestor', () => {
    render(
      <>
        <div hidden>
          <button type="button">Inside hidden</button>
        </div>
        <div style={{ display: 'none' }}>
          <button type="button">Inside display none</button>
        </div>
        <button type="button" style={{ visibility: 'hidden' }}>
          Invisible
        </button>
        <button type="button">Shown</button>
      </>,
    );
    expect(screen.getAllByRole('button').map((button) => button.textContent)).toEqual(['Shown']);
    expect(screen.getByRole('button', { name: 'Shown' })).toBeVisible();
  });
});
