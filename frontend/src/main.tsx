import { render } from 'preact';
import { App } from './app';
import './styles/tokens.css';
import './styles/base.css';
import './styles/screens.css';

const root = document.getElementById('app')!;
// The frame painted from the page itself gives way to the application in the same task, so no
// frame shows both. Emptied rather than adopted: render would otherwise try to reuse its nodes.
root.replaceChildren();
root.removeAttribute('aria-busy');
render(<App />, root);
