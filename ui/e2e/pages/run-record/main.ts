// Entry of the run-record benchmark page (run.ts). As the application's
// entry does, it imports the page's code, whose styles are loaded before
// that code runs: a module named in the page's head can otherwise run while
// the stylesheet after it is still on its way (WebKit does not wait for it),
// and a list mounted without its styles measures its whole height as its
// view and draws every row.
void import('./run')
