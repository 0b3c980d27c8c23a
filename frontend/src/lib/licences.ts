// The libraries Klarix ships inside its own files, with their licence texts as their packages
// installed them: the page's libraries from npm, and the JSON library compiled into the back
// end from its Debian package. The window's toolkit and web view are the system's own, not
// shipped.
import preact from '../../node_modules/preact/LICENSE?raw';
import signals from '../../node_modules/@preact/signals/LICENSE?raw';
import signalsCore from '../../node_modules/@preact/signals-core/LICENSE?raw';
import d3Array from '../../node_modules/d3-array/LICENSE?raw';
import d3Color from '../../node_modules/d3-color/LICENSE?raw';
import d3Format from '../../node_modules/d3-format/LICENSE?raw';
import d3Hierarchy from '../../node_modules/d3-hierarchy/LICENSE?raw';
import d3Interpolate from '../../node_modules/d3-interpolate/LICENSE?raw';
import d3Scale from '../../node_modules/d3-scale/LICENSE?raw';
import d3Time from '../../node_modules/d3-time/LICENSE?raw';
import d3TimeFormat from '../../node_modules/d3-time-format/LICENSE?raw';
import internmap from '../../node_modules/internmap/LICENSE?raw';
import nlohmannJson from '@debian-doc/nlohmann-json3-dev/copyright?raw';

export interface ShippedLibrary {
  name: string;
  /** What it does in Klarix. */
  use: string;
  licence: string;
  text: string;
}

export const SHIPPED_LIBRARIES: readonly ShippedLibrary[] = [
  { name: 'Preact', use: 'the page', licence: 'MIT', text: preact },
  { name: '@preact/signals', use: 'the page', licence: 'MIT', text: signals },
  { name: '@preact/signals-core', use: 'the page', licence: 'MIT', text: signalsCore },
  { name: 'd3-hierarchy', use: 'the Disk Usage map', licence: 'ISC', text: d3Hierarchy },
  { name: 'd3-scale', use: 'the Disk Usage map', licence: 'ISC', text: d3Scale },
  { name: 'd3-array', use: 'the Disk Usage map', licence: 'ISC', text: d3Array },
  { name: 'd3-color', use: 'the Disk Usage map', licence: 'ISC', text: d3Color },
  { name: 'd3-format', use: 'the Disk Usage map', licence: 'ISC', text: d3Format },
  { name: 'd3-interpolate', use: 'the Disk Usage map', licence: 'ISC', text: d3Interpolate },
  { name: 'd3-time', use: 'the Disk Usage map', licence: 'ISC', text: d3Time },
  { name: 'd3-time-format', use: 'the Disk Usage map', licence: 'ISC', text: d3TimeFormat },
  { name: 'internmap', use: 'the Disk Usage map', licence: 'ISC', text: internmap },
  { name: 'JSON for Modern C++ (nlohmann/json)', use: 'the back end', licence: 'MIT', text: nlohmannJson },
];
