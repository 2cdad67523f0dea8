// The report page: the scatter figure as stored, the co-mutation heat map on a canvas and the
// predictions table, all from the data that the program put into the page.
(function () {
  'use strict';

  const data = JSON.parse(document.getElementById('report-data').textContent);
  const figure = JSON.parse(document.getElementById('figure-data').textContent);

  function decodeBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // Colours as 32-bit pixels of an ImageData buffer (little-endian: alpha, blue, green, red).
  function rgbOf(colour) {
    let hex = String(colour).trim().replace(/^#/, '');
    if (hex.length === 3) hex = hex.split('').map((c) => c + c).join('');
    const value = parseInt(hex.slice(0, 6), 16);
    if (hex.length < 6 || Number.isNaN(value)) return [128, 128, 128];
    return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
  }
  function pixelOf(rgb) {
    return ((255 << 24) | (rgb[2] << 16) | (rgb[1] << 8) | rgb[0]) >>> 0;
  }
  function cssOf(rgb) {
    return 'rgb(' + rgb.join(',') + ')';
  }

  function ordinal(n) {
    const tens = n % 100;
    const suffix = tens >= 11 && tens <= 13 ? 'th' : ['th', 'st', 'nd', 'rd'][n % 10] || 'th';
    return n + suffix;
  }

  function formatNumber(value, digits) {
    if (value === null || value === undefined) return 'NA';
    if (value !== 0 && Math.abs(value) < 1e-3) return value.toExponential(1);
    return value.toFixed(digits);
  }

  // ---- scatter figure -------------------------------------------------------------------------

  function drawScatter() {
    const config = {displaylogo: false, responsive: true};
    return Plotly.newPlot('scatter', figure.data, figure.layout || {}, config);
  }

  // ---- heat map -------------------------------------------------------------------------------

  const layout = {barHeight: 14, barGap: 2, featureGap: 8, rowHeight: 12, maxCellWidth: 16};
  const barNames = ['Set', 'Cluster', 'Confidence'];

  function heatmapModel() {
    const samples = data.samples;
    const features = data.features;
    const states = decodeBase64(data.states);
    const step = Math.max(1, Math.ceil(data.order.length / data.maxColumns));
    const shown = step === 1 ? data.order : data.order.filter((_, i) => i % step === 0);

    const stateColours = data.stateColors;
    const other = rgbOf(stateColours.other || '#8e44ad');
    const statePixels = data.stateValues.map((state) =>
      pixelOf(state in stateColours ? rgbOf(stateColours[state]) : other));
    const altered = data.stateValues.map((state) => state !== '0' && state !== 'NA');
    const labels = {};
    for (const entry of data.legend) labels[entry.state] = entry.label;

    // Share of each cohort's samples altered in each feature, over every sample with a value
    // ("NA" is none), shown or not: the counts that the tests of the differences take.
    const cohorts = data.cohorts.length;
    const missing = data.stateValues.map((state) => state === 'NA');
    const counts = [];
    const totals = [];
    for (let c = 0; c < cohorts; c++) {
      counts.push(new Float64Array(features.length));
      totals.push(new Float64Array(features.length));
    }
    const width = features.length;
    for (let s = 0; s < samples.length; s++) {
      const cohort = data.cohortOfSample[s];
      const row = counts[cohort];
      const total = totals[cohort];
      for (let f = 0, at = s * width; f < width; f++, at++) {
        if (altered[states[at]]) row[f]++;
        if (!missing[states[at]]) total[f]++;
      }
    }
    const shares = counts.map((row, c) =>
      Array.from(row, (n, f) => (totals[c][f] ? n / totals[c][f] : 0)));

    const clusterPixels = {};
    for (const cluster in data.clusterColors) {
      clusterPixels[cluster] = pixelOf(rgbOf(data.clusterColors[cluster]));
    }
    const setRgb = data.setColors.map(rgbOf);
    const confidenceRgb = data.confidenceColors.map(rgbOf);
    const missingPixel = pixelOf(rgbOf(stateColours.NA || '#d0d0d0'));
    const [low, high] = data.confidenceRange;
    function confidencePixel(value) {
      if (value === null) return missingPixel;
      const t = Math.min(1, Math.max(0, high > low ? (value - low) / (high - low) : 1));
      const a = confidenceRgb[0];
      const b = confidenceRgb[confidenceRgb.length - 1];
      return pixelOf([0, 1, 2].map((i) => Math.round(a[i] + (b[i] - a[i]) * t)));
    }
    const barPixels = [
      (s) => pixelOf(setRgb[data.cohortOfSample[s] % setRgb.length]),
      (s) => clusterPixels[data.clusters[s]] || missingPixel,
      (s) => confidencePixel(data.confidences[s]),
    ];
    return {samples, features, states, step, shown, statePixels, labels, shares, barPixels,
            setRgb};
  }

  function stateText(model, code) {
    const state = data.stateValues[code];
    const label = model.labels[state] || 'state ' + state;
    return state === 'NA' ? label : label + ' (code ' + state + ')';
  }

  function makeCanvas(width, height, className) {
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, width);
    canvas.height = Math.max(1, height);
    canvas.className = className;
    return canvas;
  }

  // This comparison's q-value per feature, from the section on the differences between the
  // cohorts; none when there is nothing to compare.
  function comparisonQValues() {
    const element = document.getElementById('differences-data');
    if (!element) return null;
    return JSON.parse(element.textContent).qValues || null;
  }

  function drawHeatmap() {
    const model = heatmapModel();
    const root = document.getElementById('heatmap');
    const rows = model.features.length;
    const featureTop = barNames.length * (layout.barHeight + layout.barGap) + layout.featureGap;
    const height = featureTop + rows * layout.rowHeight;
    const font = '11px sans-serif';

    // Left: the names of the bars and features.
    const measure = document.createElement('canvas').getContext('2d');
    measure.font = font;
    let labelWidth = 0;
    for (const name of barNames.concat(model.features)) {
      labelWidth = Math.max(labelWidth, measure.measureText(name).width);
    }
    const left = makeCanvas(Math.ceil(labelWidth) + 10, height, 'heatmap-labels');
    const lc = left.getContext('2d');
    lc.font = font;
    lc.textAlign = 'right';
    lc.textBaseline = 'middle';
    lc.fillStyle = '#222';
    barNames.forEach((name, i) => {
      lc.fillText(name, left.width - 6, i * (layout.barHeight + layout.barGap) +
                  layout.barHeight / 2);
    });
    model.features.forEach((name, r) => {
      lc.fillText(name, left.width - 6, featureTop + r * layout.rowHeight + layout.rowHeight / 2);
    });

    // Right: each feature's q-value from the resources, this comparison's own q where the
    // cohorts are compared, and the share of each cohort's samples altered in it.
    const cohortQ = comparisonQValues();
    const shareWidth = 70;
    const qWidth = cohortQ ? 170 : 90;
    const right = makeCanvas(qWidth + data.cohorts.length * (shareWidth + 8) + 8, height,
                             'heatmap-shares');
    const rc = right.getContext('2d');
    rc.font = font;
    rc.textBaseline = 'middle';
    rc.fillStyle = '#222';
    const headerY = featureTop - layout.featureGap - layout.barHeight / 2;
    rc.fillText('q (resources)', 6, headerY);
    if (cohortQ) rc.fillText('q (cohorts)', 90, headerY);
    data.cohorts.forEach((name, c) => {
      rc.fillText('altered, ' + name, qWidth + c * (shareWidth + 8), headerY,
                  shareWidth + 4);
    });
    model.features.forEach((_, r) => {
      const y = featureTop + r * layout.rowHeight;
      rc.fillStyle = '#222';
      rc.fillText(formatNumber(data.qValues[r], 3), 6, y + layout.rowHeight / 2);
      if (cohortQ) {
        rc.fillText(cohortQ[r] === null ? 'not tested' : formatNumber(cohortQ[r], 3), 90,
                    y + layout.rowHeight / 2);
      }
      data.cohorts.forEach((_, c) => {
        const share = model.shares[c][r];
        const x = qWidth + c * (shareWidth + 8);
        const barWidth = Math.round(share * (shareWidth - 30));
        rc.fillStyle = cssOf(model.setRgb[c % model.setRgb.length]);
        rc.fillRect(x, y + 2, barWidth, layout.rowHeight - 4);
        rc.strokeStyle = '#888';
        rc.strokeRect(x + 0.5, y + 2.5, shareWidth - 30, layout.rowHeight - 5);
        rc.fillStyle = '#222';
        rc.fillText(Math.round(share * 100) + '%', x + shareWidth - 26, y + layout.rowHeight / 2);
      });
    });

    // Middle: the cells. Only the visible part is drawn, so wide maps scroll smoothly.
    const columns = model.shown.length;
    const available = Math.max(200, root.clientWidth - left.width - right.width - 24);
    const cellWidth = Math.max(1, Math.min(layout.maxCellWidth, Math.floor(available / columns)));
    const fullWidth = columns * cellWidth;
    const viewWidth = Math.min(fullWidth, available);
    const scroller = document.createElement('div');
    scroller.className = 'heatmap-scroller';
    scroller.style.width = viewWidth + 'px';
    const cells = makeCanvas(viewWidth, height, 'heatmap-cells');
    const spacer = document.createElement('div');
    spacer.style.width = fullWidth + 'px';
    spacer.style.height = '1px';
    scroller.append(cells, spacer);
    root.append(left, scroller, right);

    const barTops = barNames.map((_, i) => i * (layout.barHeight + layout.barGap));
    Object.assign(cells.dataset, {
      columns: String(columns), rows: String(rows), cellWidth: String(cellWidth),
      cellHeight: String(layout.rowHeight), featureTop: String(featureTop),
      barTops: barTops.join(','), barHeight: String(layout.barHeight),
    });

    const context = cells.getContext('2d');
    const image = context.createImageData(cells.width, cells.height);
    const pixels = new Uint32Array(image.data.buffer);
    const gapX = cellWidth >= 4 ? 1 : 0;
    function fill(x0, x1, y0, y1, pixel) {
      for (let y = y0; y < y1; y++) pixels.fill(pixel, y * cells.width + x0, y * cells.width + x1);
    }
    function draw() {
      pixels.fill(0xffffffff);
      const scroll = scroller.scrollLeft;
      const first = Math.floor(scroll / cellWidth);
      for (let c = first; c < columns; c++) {
        const x = (c - first) * cellWidth - (scroll - first * cellWidth);
        if (x >= cells.width) break;
        const x0 = Math.max(0, x);
        const x1 = Math.min(cells.width, x + cellWidth - gapX);
        if (x1 <= x0) continue;
        const s = model.shown[c];
        model.barPixels.forEach((pixelFor, i) => {
          fill(x0, x1, barTops[i], barTops[i] + layout.barHeight, pixelFor(s));
        });
        for (let r = 0, at = s * rows; r < rows; r++, at++) {
          const y = featureTop + r * layout.rowHeight;
          fill(x0, x1, y, y + layout.rowHeight - 1, model.statePixels[model.states[at]]);
        }
      }
      context.putImageData(image, 0, 0);
      cells.dataset.firstColumn = String(first);
    }
    let pending = false;
    scroller.addEventListener('scroll', () => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => {
        pending = false;
        draw();
      });
    });
    draw();

    const tooltip = document.getElementById('heatmap-tooltip');
    cells.addEventListener('mousemove', (event) => {
      const box = cells.getBoundingClientRect();
      const x = event.clientX - box.left + scroller.scrollLeft;
      const y = event.clientY - box.top;
      const column = Math.floor(x / cellWidth);
      const text = describe(model, column, y, featureTop, barTops);
      if (!text) {
        tooltip.hidden = true;
        return;
      }
      tooltip.textContent = text;
      tooltip.hidden = false;
      tooltip.style.left = event.clientX + 14 + 'px';
      tooltip.style.top = event.clientY + 14 + 'px';
    });
    cells.addEventListener('mouseleave', () => {
      tooltip.hidden = true;
    });

    const note = document.getElementById('heatmap-note');
    const keys = data.sortKeys.map((key) =>
      key.panel + (key.order < 0 ? ' descending' : ' ascending'));
    const order = 'Samples are columns in the viewer\u2019s initial order' +
                  (keys.length ? ' (by ' + keys.join(', then ') + ')' : '') +
                  '; features are rows. Hover a cell for its sample, feature and state.';
    note.textContent = model.step === 1 ? order
        : order + ' There are ' + data.order.length.toLocaleString('en') + ' samples, more than ' +
          'a browser draws comfortably, so every ' + ordinal(model.step) + ' sample is drawn (' +
          columns.toLocaleString('en') + ' columns); the shares beside each row count every ' +
          'sample.';
    drawLegend(model);
  }

  function describe(model, column, y, featureTop, barTops) {
    if (column < 0 || column >= model.shown.length) return '';
    const s = model.shown[column];
    const sample = 'Sample: ' + model.samples[s];
    if (y >= featureTop) {
      const r = Math.floor((y - featureTop) / layout.rowHeight);
      if (r >= model.features.length) return '';
      return sample + '\nFeature: ' + model.features[r] + '\nState: ' +
             stateText(model, model.states[s * model.features.length + r]);
    }
    const bar = barTops.findIndex((top) => y >= top && y < top + layout.barHeight);
    if (bar < 0) return '';
    const values = [
      data.cohorts[data.cohortOfSample[s]] + ' (set ' + data.sets[s] + ')',
      data.clusters[s],
      formatNumber(data.confidences[s], 3),
    ];
    return sample + '\n' + barNames[bar] + ': ' + values[bar];
  }

  function legendEntry(colour, label, attributes) {
    const entry = document.createElement('span');
    entry.className = 'legend-entry';
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = colour;
    for (const name in attributes) swatch.dataset[name] = attributes[name];
    entry.append(swatch, document.createTextNode(label));
    return entry;
  }

  function legendGroup(title, entries) {
    const group = document.createElement('div');
    group.className = 'legend-group';
    const heading = document.createElement('b');
    heading.textContent = title;
    group.append(heading, ...entries);
    return group;
  }

  function drawLegend(model) {
    const legend = document.getElementById('heatmap-legend');
    const stateColours = data.stateColors;
    legend.append(legendGroup('Alteration state', data.legend.map((entry) => legendEntry(
        stateColours[entry.state] || stateColours.other || '#8e44ad',
        entry.state === 'NA' ? entry.label : entry.state + ' ' + entry.label,
        {state: entry.state}))));
    legend.append(legendGroup('Cluster', Object.keys(data.clusterColors).map((cluster) =>
      legendEntry(data.clusterColors[cluster], cluster, {cluster}))));
    legend.append(legendGroup('Set', data.cohorts.map((name, c) =>
      legendEntry(cssOf(model.setRgb[c % model.setRgb.length]), name, {cohort: String(c)}))));
    const [low, high] = data.confidenceRange;
    const gradient = 'linear-gradient(to right, ' + data.confidenceColors.join(', ') + ')';
    const bar = legendEntry(gradient, formatNumber(low, 1) + ' to ' + formatNumber(high, 1), {});
    bar.firstChild.classList.add('gradient');
    legend.append(legendGroup('Confidence', [bar]));
    const codes = document.createElement('p');
    codes.className = 'hint';
    codes.textContent = 'Copy-number features carry their own codes: 4 and 5 for a gain, 6 and ' +
                        '7 for a loss (states 1 and 2 of the matrix). Other features show their ' +
                        'state as it stands in the matrix.';
    legend.append(codes);
  }

  // ---- predictions table ----------------------------------------------------------------------

  function buildTable() {
    const table = data.table;
    const cells = table.cells;
    buildSortableTable({
      element: document.getElementById('predictions'),
      filter: document.getElementById('table-filter'),
      count: document.getElementById('table-count'),
      columns: table.columns,
      rowCount: cells[0].length,
      cell: (r, c) => cells[c][r],
      numeric: table.numeric,
      value: parseFloat,
      countText: (shown, total) =>
        shown.toLocaleString('en') + ' of ' + total.toLocaleString('en') + ' rows',
      pageSize: 100,
      pager: document.getElementById('table-pager'),
    });

    const download = document.getElementById('table-download');
    const blob = new Blob([decodeBase64(data.tableText)], {type: 'text/tab-separated-values'});
    download.href = URL.createObjectURL(blob);
    download.download = data.tableFile;
    download.title = data.tableFile + ', as the generator wrote it';
  }

  drawHeatmap();
  buildTable();
  drawScatter().then(() => {
    document.body.dataset.ready = 'true';
  });
})();
