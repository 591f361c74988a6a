import { useEffect, useRef, useState } from 'react';
import { useToast } from '../ui/toast';

/** The query the shell adds when it loads the page again after the page's web process died. */
const RESTARTED_MARK = 'restarted';
const NOTICE = 'The page stopped unexpectedly and was reloaded';
const NOTICE_DURATION = 15000;

/** Tells the user once that the page was loaded again after a crash, and drops the mark from the address. */
export function RestartNotice() {
  const toast = useToast();
  // Read while rendering, before the router's first redirect can take the query away.
  const [restarted] = useState(() => new URLSearchParams(window.location.search).has(RESTARTED_MARK));
  const told = useRef(false);

  useEffect(() => {
    if (!restarted || told.current) return;
    told.current = true;
    const query = new URLSearchParams(window.location.search);
    query.delete(RESTARTED_MARK);
    const rest = query.toString();
    window.history.replaceState(
      window.history.state,
      '',
      `${window.location.pathname}${rest ? `?${rest}` : ''}${window.location.hash}`,
    );
    toast.info(NOTICE, NOTICE_DURATION);
  }, [restarted, toast]);

  return null;
}
