// Run in the page (as a script body) by both window harnesses before a check that reads what the
// page draws: a screen that is still loading or fading reads differently a moment later.
if (!window.__quillsetSettle) {
  const describe = (element) => {
    if (!element) return '?';
    const classes = String(element.className?.baseVal ?? element.className ?? '').trim();
    return element.tagName.toLowerCase() + (classes ? '.' + classes.split(/\s+/).join('.') : '');
  };
  // What keeps the page from being still, '' when nothing does: a load it shows (a region marked
  // busy, a progress bar with no value yet, a spinner on a control disabled while it works), or a
  // fade or transition under way. Other spinners and pulses turn for as long as they wait, maybe on
  // the user (a device code shown until it is approved, a shortcut being recorded).
  const busy = () => {
    const loading = document.querySelector('[aria-busy="true"], [role="progressbar"]:not([aria-valuenow])');
    if (loading) return `loading: ${describe(loading)}`;
    const moving = document.getAnimations().find((animation) => {
      if (!animation.pending && animation.playState !== 'running') return false;
      if (animation.effect?.getTiming().iterations !== Infinity) return true;
      return !!animation.effect?.target?.closest?.('button:disabled');
    });
    if (moving) return `moving: ${moving.animationName ?? moving.transitionProperty ?? 'animation'} on ${describe(moving.effect?.target)}`;
    return '';
  };
  window.__quillsetSettle = {
    busy,
    // Resolves with '' once the page was still on two frames in a row, or with what kept it busy
    // when `timeoutMs` passed first.
    wait(timeoutMs) {
      const end = Date.now() + timeoutMs;
      return new Promise((resolve) => {
        let still = 0;
        const look = () => {
          const why = busy();
          still = why ? 0 : still + 1;
          if (still >= 2) return resolve('');
          if (Date.now() > end) return resolve(why || 'busy');
          // A frame, or 50 ms where the view draws no frames.
          let looked = false;
          const next = () => {
            if (looked) return;
            looked = true;
            look();
          };
          requestAnimationFrame(next);
          setTimeout(next, 50);
        };
        look();
      });
    },
    // Runs the check and tells whether the page changed meanwhile (content came or went, a control's
    // state or look changed, a fade began), so that what it read may be half of each.
    async watch(check) {
      let moved = false;
      const onMove = () => {
        moved = true;
      };
      const observer = new MutationObserver(onMove);
      observer.observe(document.documentElement, {
        subtree: true,
        childList: true,
        attributes: true,
        attributeFilter: ['aria-busy', 'disabled', 'aria-disabled', 'data-theme', 'class', 'style'],
      });
      document.addEventListener('transitionrun', onMove, true);
      document.addEventListener('animationstart', onMove, true);
      try {
        const value = await check();
        return { moved: moved || busy() !== '', value };
      } finally {
        observer.disconnect();
        document.removeEventListener('transitionrun', onMove, true);
        document.removeEventListener('animationstart', onMove, true);
      }
    },
  };
}
