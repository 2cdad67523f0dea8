// The section "Differences between the cohorts": the clusters' shares with their intervals as a
// grouped bar chart, the features' odds ratios as a forest plot, and the features' table, sortable
// and filtered, from the data that the program put into the page.
(function () {
  'use strict';

  const data = JSON.parse(document.getElementById('differences-data').textContent);
  const config = {displaylogo: false, responsive: true};

  function formatP(value) {
    if (value === 0) return '0';
    return value < 1e-3 ? value.toExponential(2) : value.toFixed(3);
  }

  // One bar per cohort and cluster: the share, with its 95% Wilson interval as error bars.
  function drawComposition() {
    const colours = ['#4c72b0', '#dd8452'];
    const traces = data.cohorts.map((name, c) => {
      const share = data.clusters.map((row) => row.share[c]);
      return {
        type: 'bar', name, x: data.clusters.map((row) => row.cluster),
        y: share.map((v) => (v === null ? null : 100 * v)),
        marker: {color: colours[c % colours.length]},
        error_y: {
          type: 'data', symmetric: false, color: '#333', thickness: 1.2, width: 4,
          array: data.clusters.map((row, k) =>
            (share[k] === null ? null : 100 * (row.high[c] - share[k]))),
          arrayminus: data.clusters.map((row, k) =>
            (share[k] === null ? null : 100 * (share[k] - row.low[c]))),
        },
        hovertemplate: '%{x} in ' + name + ': %{y:.1f}%<extra></extra>',
      };
    });
    const layout = {
      barmode: 'group', height: 340, margin: {t: 30, r: 20, b: 40, l: 60},
      yaxis: {title: {text: 'share of the cohort\u2019s samples (%)'}, rangemode: 'tozero'},
      legend: {orientation: 'h', y: 1.12},
    };
    return Plotly.newPlot('composition-chart', traces, layout, config);
  }

  // Odds ratios on a log axis. A bound of 0 or infinity, or such an estimate, cannot stand on it:
  // the line runs to the axis's edge, and an estimate there is drawn as a triangle pointing out.
  function drawForest() {
    const rows = data.forest;
    const note = document.getElementById('forest-note');
    const passing = rows.filter((row) => row.q < data.forestThreshold).length;
    if (rows.length === 0) {
      note.textContent = 'No feature is tested, so there is no forest plot.';
      return Promise.resolve();
    }
    note.textContent = (passing === rows.length
        ? 'The ' + rows.length + ' features with q below ' + data.forestThreshold
        : 'Fewer than ' + rows.length + ' features have q below ' + data.forestThreshold +
          ' (' + passing + '), so the ' + rows.length + ' with the smallest p-values are shown') +
        ': odds of alteration in ' + data.cohorts[0] + ' over ' + data.cohorts[1] +
        ', with 95% intervals, on a log scale. A line that reaches the edge runs to 0 or to ' +
        'infinity.';
    const finite = [];
    for (const row of rows) {
      for (const v of [row.estimate, row.low, row.high]) {
        if (v !== null && v > 0) finite.push(v);
      }
    }
    let low = Math.min(...finite, 1);
    let high = Math.max(...finite, 1);
    low = Math.log10(low) - 0.3;
    high = Math.log10(high) + 0.3;
    const edgeLow = Math.pow(10, low);
    const edgeHigh = Math.pow(10, high);
    const onAxis = (v, fallback) => (v === null ? edgeHigh : v === 0 ? edgeLow : v) || fallback;
    const labels = rows.map((row) => row.feature);
    const estimate = rows.map((row) => onAxis(row.estimate));
    const symbols = rows.map((row) =>
      row.estimate === null ? 'triangle-right' : row.estimate === 0 ? 'triangle-left' : 'diamond');
    const lower = rows.map((row, i) => estimate[i] - onAxis(row.low));
    const upper = rows.map((row, i) => onAxis(row.high) - estimate[i]);
    const text = rows.map((row) =>
      row.feature + '<br>odds ratio ' + (row.estimate === null ? 'inf' : row.estimate.toPrecision(4)) +
      ' (' + row.low.toPrecision(4) + ' to ' + (row.high === null ? 'inf' : row.high.toPrecision(4)) +
      ')<br>p ' + formatP(row.p) + ', q ' + formatP(row.q));
    const trace = {
      type: 'scatter', mode: 'markers', x: estimate, y: labels, text, hoverinfo: 'text',
      cliponaxis: false,
      marker: {symbol: symbols, size: 9, color: rows.map((row) =>
        (row.q < data.forestThreshold ? '#c0392b' : '#555'))},
      error_x: {type: 'data', symmetric: false, array: upper, arrayminus: lower, color: '#555',
                thickness: 1.2, width: 3},
    };
    const layout = {
      height: 120 + 22 * rows.length, margin: {t: 20, r: 30, b: 50, l: 140},
      xaxis: {type: 'log', range: [low, high], title: {text: 'odds ratio (log scale)'}},
      yaxis: {autorange: 'reversed', automargin: true},
      shapes: [{type: 'line', x0: 1, x1: 1, yref: 'paper', y0: 0, y1: 1,
                line: {color: '#999', dash: 'dot'}}],
      showlegend: false,
    };
    return Plotly.newPlot('forest-plot', [trace], layout, config);
  }

  // The features' table as written in the file, plus why a feature is not tested; sorted by a
  // clicked column (numbers by value, empty cells last) and filtered by any cell's text.
  function buildFeatureTable() {
    const table = data.features;
    buildSortableTable({
      element: document.getElementById('features-table'),
      filter: document.getElementById('features-filter'),
      count: document.getElementById('features-count'),
      columns: table.columns,
      rowCount: table.rows.length,
      cell: (r, c) => table.rows[r][c],
      numeric: table.columns.map((_, c) => c > 0 && c < table.columns.length - 1),
      value: (text) => (text === 'inf' ? Infinity : parseFloat(text)),
      countText: (shown, total) => shown + ' of ' + total + ' features',
    });
  }

  if (data.nothing !== undefined) {
    document.body.dataset.differencesReady = 'true';
    return;
  }
  buildFeatureTable();
  Promise.all([drawComposition(), drawForest()]).then(() => {
    document.body.dataset.differencesReady = 'true';
  });
})();
