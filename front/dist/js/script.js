// Side menu and toast of the admin layout. Runs on the page's own markup
// before the UI framework mounts; after mounting, the menu links navigate as
// usual and only the highlight is ours.
'use strict';
(function () {
  function markActive(link) {
    document.querySelectorAll('.pages-menu .nav-link.active').forEach((el) => el.classList.remove('active'));
    link.classList.add('active');
  }

  // The entry of the page being shown, when the server did not mark one.
  function markCurrent() {
    const links = Array.from(document.querySelectorAll('.pages-menu .nav-link'));
    if (links.some((l) => l.classList.contains('active'))) return;
    const here = window.location.pathname;
    const match = links.find((l) => l.getAttribute('href') === here);
    if (match) match.classList.add('active');
  }

  document.addEventListener('click', (event) => {
    const link = event.target.closest && event.target.closest('.pages-menu .nav-link');
    if (link) markActive(link);
  });

  function toast() {
    const trigger = document.getElementById('liveToastBtn');
    const element = document.getElementById('liveToast');
    if (!trigger || !element || typeof bootstrap === 'undefined') return;
    const t = bootstrap.Toast.getOrCreateInstance(element);
    trigger.addEventListener('click', () => t.show());
  }

  markCurrent();
  toast();
})();
