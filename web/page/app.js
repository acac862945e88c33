// The live page: one card per logger, one chart per quantity of the last
// hour, kept up to date from the server's event stream.
'use strict';

(() => {
  const SPAN_MS = 60 * 60 * 1000;
  const REDRAW_MS = 500;
  const QUANTITIES = {
    'mbar': 'Pressure', '\u00b0C': 'Temperature', '%': 'Relative humidity',
    'g': 'Acceleration', 'cnts': 'Analog input', '': 'Marker',
  };
  const COLOURS = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2', '#17becf',
                   '#7f7f7f', '#bcbd22'];

  const language = (navigator.languages && navigator.languages[0]) || navigator.language;
  const TICK_MS = 10 * 60 * 1000;
  const clock = new Intl.DateTimeFormat(language, {hour: '2-digit', minute: '2-digit', second: '2-digit'});
  const tickClock = new Intl.DateTimeFormat(language, {hour: '2-digit', minute: '2-digit'});
  const numberFormats = new Map();  // decimals -> Intl.NumberFormat
  const decimalsOf = new Map();     // channel name -> decimals
  const unitOf = new Map();         // channel name -> unit
  const cards = new Map();          // port id -> card element
  const charts = new Map();         // unit -> {chart, datasets: Map(key -> dataset)}
  let redrawPending = false;

  function numberFormat(decimals) {
    if (!numberFormats.has(decimals)) {
      numberFormats.set(decimals, new Intl.NumberFormat(language, {
        minimumFractionDigits: decimals, maximumFractionDigits: decimals, useGrouping: false}));
    }
    return numberFormats.get(decimals);
  }

  // As the logger's display shows it: its decimals, the browser language's separator, the unit.
  function valueText(channel) {
    if (channel.value === null) return '\u2014';
    const text = numberFormat(decimalsOf.get(channel.channel) ?? 0).format(channel.value);
    return channel.unit ? text + '\u00a0' + channel.unit : text;
  }

  function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined) made.textContent = text;
    return made;
  }

  function card(record) {
    let found = cards.get(record.port_id);
    if (found) return found;
    found = element('article', 'card');
    found.dataset.portId = record.port_id;
    found.append(element('h2', 'port', record.port), element('p', 'state'), element('dl', 'values'),
                 element('p', 'time'));
    cards.set(record.port_id, found);
    document.getElementById('loggers').append(found);
    return found;
  }

  function showRecord(record) {
    const shown = card(record);
    shown.dataset.state = record.state;
    shown.querySelector('.state').textContent = record.error ? record.state + ': ' + record.error : record.state;
    const values = shown.querySelector('.values');
    values.replaceChildren();
    for (const channel of record.channels) {
      const value = element('dd', '', valueText(channel));
      value.dataset.channel = channel.channel;
      values.append(element('dt', '', channel.channel), value);
    }
    shown.querySelector('.time').textContent = 'last read ' + clock.format(new Date(record.timestamp));
  }

  // Ticks on the clock's ten minutes, not at ten-minute steps from the left edge.
  function wallClockTicks(axis) {
    const ticks = [];
    for (let value = Math.ceil(axis.min / TICK_MS) * TICK_MS; value <= axis.max; value += TICK_MS) ticks.push({value});
    axis.ticks = ticks;
  }

  function chartFor(unit) {
    if (charts.has(unit)) return charts.get(unit);
    const section = element('article', 'chart');
    section.dataset.unit = unit;
    const plot = element('div', 'plot');
    const canvas = element('canvas');
    plot.append(canvas);
    section.append(element('h2', '', (QUANTITIES[unit] ?? unit) + (unit ? ' (' + unit + ')' : '')), plot);
    document.getElementById('charts').append(section);
    const decimals = [...decimalsOf.entries()].find(([name]) => unitOf.get(name) === unit)?.[1] ?? 0;
    const chart = new Chart(canvas, {
      type: 'line',
      data: {datasets: []},
      options: {
        animation: false, parsing: false, normalized: true, responsive: true, maintainAspectRatio: false,
        spanGaps: false, elements: {point: {radius: 0}, line: {borderWidth: 1.5}},
        interaction: {mode: 'nearest', axis: 'x', intersect: false},
        scales: {
          x: {type: 'linear', afterBuildTicks: wallClockTicks, ticks: {callback: (value) => tickClock.format(value)}},
          y: {ticks: {callback: (value) => numberFormat(decimals).format(value)}},
        },
        plugins: {
          legend: {position: 'bottom', labels: {boxWidth: 12}},
          tooltip: {callbacks: {
            title: (items) => clock.format(items[0].parsed.x),
            label: (item) => item.dataset.label + ': ' + numberFormat(decimals).format(item.parsed.y),
          }},
        },
      },
    });
    const made = {chart, datasets: new Map()};
    charts.set(unit, made);
    return made;
  }

  function dataset(port, channel) {
    const {chart, datasets} = chartFor(channel.unit);
    const key = port + '\u0000' + channel.channel;
    if (!datasets.has(key)) {
      const colour = COLOURS[datasets.size % COLOURS.length];
      const made = {label: port + ' ' + channel.channel, data: [], borderColor: colour, backgroundColor: colour};
      datasets.set(key, made);
      chart.data.datasets.push(made);
    }
    return datasets.get(key);
  }

  function addPoint(points, x, y) {
    if (points.length && points[points.length - 1].x >= x) return;
    points.push({x, y});
    const oldest = x - SPAN_MS;
    let stale = 0;
    while (stale < points.length && points[stale].x < oldest) stale++;
    if (stale) points.splice(0, stale);
  }

  function redrawSoon() {
    if (redrawPending) return;
    redrawPending = true;
    setTimeout(() => {
      redrawPending = false;
      const now = Date.now();
      for (const {chart} of charts.values()) {
        chart.options.scales.x.min = now - SPAN_MS;
        chart.options.scales.x.max = now;
        chart.update('none');
      }
    }, REDRAW_MS);
  }

  function chartRecord(record) {
    if (typeof Chart === 'undefined') return;
    const x = Date.parse(record.timestamp);
    for (const channel of record.channels) addPoint(dataset(record.port, channel).data, x, channel.value);
    redrawSoon();
  }

  function chartHistory(series) {
    if (typeof Chart === 'undefined') return;
    for (const logger of series) {
      logger.channels.forEach((channel, k) => {
        const points = dataset(logger.port, channel).data;
        logger.times.forEach((x, i) => addPoint(points, x, logger.values[k][i]));
      });
    }
    redrawSoon();
  }

  function showConnection(state, text) {
    const shown = document.getElementById('connection');
    shown.dataset.state = state;
    shown.textContent = text;
  }

  function follow() {
    const events = new EventSource('events');
    events.onopen = () => showConnection('live', 'live');
    events.onerror = () => showConnection('lost', 'connection to korvex lost, reconnecting\u2026');
    events.onmessage = (message) => {
      const record = JSON.parse(message.data);
      showRecord(record);
      chartRecord(record);
    };
  }

  async function json(path) {
    const response = await fetch(path, {cache: 'no-store'});
    if (!response.ok) throw new Error(path + ': ' + response.status);
    return response.json();
  }

  async function start() {
    for (const type of await json('api/channels')) {
      decimalsOf.set(type.channel, type.decimals);
      unitOf.set(type.channel, type.unit);
    }
    chartHistory(await json('api/recent'));
    follow();
  }

  start().catch((error) => showConnection('lost', 'cannot load the readings: ' + error.message));
})();
