// The live page: one card per logger with its alarms, one chart per quantity
// of the last hour, kept up to date from the server's event stream; the
// loggers of a central store of many sites under a heading per site. With a store behind
// the server the charts can show a longer span from it instead, each line
// with a band from its minimum to its maximum, so that a short spike stays
// visible however long the span.
'use strict';

(() => {
  const MINUTE_MS = 60 * 1000;
  const HOUR_MS = 60 * MINUTE_MS;
  const DAY_MS = 24 * HOUR_MS;
  const LIVE_MS = HOUR_MS;
  const REDRAW_MS = 500;
  const ALARMS_AFTER_MS = 300;  // after a read's records, so that one read asks once
  const STORED_REFRESH_MS = 30 * 1000;
  const FEWEST_COLUMNS = 10;   // as the server takes them
  const MOST_COLUMNS = 4000;
  const BAND_ALPHA = '40';     // of the line's colour, in hex
  const BAND_EDGE_ALPHA = '80';
  const TICK_LABEL_PX = 60;    // room for a label on the time axis
  const COLOURS = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2', '#17becf',
                   '#7f7f7f', '#bcbd22'];

  const language = (navigator.languages && navigator.languages[0]) || navigator.language;
  const clock = new Intl.DateTimeFormat(language, {hour: '2-digit', minute: '2-digit', second: '2-digit'});
  const tickClock = new Intl.DateTimeFormat(language, {hour: '2-digit', minute: '2-digit'});
  const dateAndClock = new Intl.DateTimeFormat(language,
    {month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit'});
  // Ticks on the local clock: time of day for short spans, the date for long ones.
  const SPANS = [
    {name: 'Last hour (live)', ms: LIVE_MS, live: true, tickMinutes: 10, ticks: tickClock, tooltip: clock},
    {name: '6 hours', ms: 6 * HOUR_MS, tickMinutes: 60, ticks: tickClock, tooltip: dateAndClock},
    {name: 'Day', ms: DAY_MS, tickMinutes: 3 * 60, ticks: tickClock, tooltip: dateAndClock},
    {name: 'Week', ms: 7 * DAY_MS, tickMinutes: 24 * 60,
     ticks: new Intl.DateTimeFormat(language, {weekday: 'short', day: 'numeric'}), tooltip: dateAndClock},
    {name: '30 days', ms: 30 * DAY_MS, tickMinutes: 5 * 24 * 60,
     ticks: new Intl.DateTimeFormat(language, {month: 'short', day: 'numeric'}), tooltip: dateAndClock},
  ];
  const numberFormats = new Map();  // decimals -> Intl.NumberFormat
  const typeOf = new Map();         // channel name -> its type from api/channels: unit, decimals, quantity, title
  const cards = new Map();          // port id -> card element
  const sites = new Map();          // site -> the element that holds its cards
  const names = new Map();          // port -> the logger's name from the site file, for cards and legends
  // quantity -> {chart, live: [datasets of the last hour], datasets: Map(key -> live dataset), colours: Map(key -> colour)}
  const charts = new Map();
  let redrawPending = false;
  let shownSpan = SPANS[0];
  let spanRequest = 0;       // the latest; answers to older ones are dropped
  let refreshTimer = null;
  let events = null;         // the event stream, once followed
  let alarmsPending = false;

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
    const text = numberFormat(typeOf.get(channel.channel)?.decimals ?? 0).format(channel.value);
    return channel.unit ? text + '\u00a0' + channel.unit : text;
  }

  function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined) made.textContent = text;
    return made;
  }

  // Names are the user's text: always textContent, never markup.
  function learnName(logger) {
    if (logger.name) names.set(logger.port, logger.name);
  }

  function shownName(port) { return names.get(port) ?? port; }

  // Kept in the order of their keys, whenever they come.
  function insertInOrder(parent, child, key) {
    child.dataset.order = key;
    const next = [...parent.children].find((other) => other.dataset.order > key);
    parent.insertBefore(child, next ?? null);
  }

  // A site's heading and cards; loggers without a site go where they always did.
  function siteCards(site) {
    const loggers = document.getElementById('loggers');
    if (site === undefined) return loggers;
    if (sites.has(site)) return sites.get(site);
    const section = element('section', 'site');
    section.dataset.site = site;
    const heading = element('h2', 'site-name', site);
    const held = element('div', 'cards');
    section.setAttribute('aria-label', site);
    section.append(heading, held);
    loggers.classList.add('sites');
    insertInOrder(loggers, section, site);
    sites.set(site, held);
    return held;
  }

  // Under its site's heading a port is shown without the site again.
  function portWithin(record) {
    const prefix = record.site === undefined ? '' : record.site + ':';
    return prefix && record.port.startsWith(prefix) ? record.port.slice(prefix.length) : record.port;
  }

  function card(record) {
    let found = cards.get(record.port_id);
    if (found) return found;
    found = element('article', 'card');
    found.dataset.portId = record.port_id;
    found.append(element('h2', 'port', names.get(record.port) ?? portWithin(record)));
    if (record.name) found.append(element('p', 'where', portWithin(record)));
    found.append(element('p', 'state'), element('dl', 'values'), element('p', 'time'), element('ul', 'alarms'));
    cards.set(record.port_id, found);
    const held = siteCards(record.site);
    if (record.site === undefined) held.append(found);
    else insertInOrder(held, found, record.port);
    return found;
  }

  function showStoreProblem(message) {
    const shown = document.getElementById('store-problem');
    const problem = JSON.parse(message.data).problem;
    shown.textContent = problem;
    shown.hidden = !problem;
  }

  function showRecord(record) {
    learnName(record);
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

  function alarmText(alarm) {
    if (alarm.state !== 'firing') return alarm.title + ': ' + alarm.state;
    const unit = typeOf.get(alarm.channel)?.unit ?? '';
    const value = alarm.value === null ? '' : ' at ' + valueText({channel: alarm.channel, value: alarm.value, unit});
    return alarm.title + ': firing since ' + dateAndClock.format(new Date(alarm.since)) + value;
  }

  // Each logger's alarm rules in its card; a card with a firing one stands out.
  function showAlarms(alarms) {
    const byLogger = new Map();
    for (const alarm of alarms) {
      if (!byLogger.has(alarm.logger)) byLogger.set(alarm.logger, []);
      byLogger.get(alarm.logger).push(alarm);
    }
    for (const [portId, rules] of byLogger) {
      learnName(rules[0]);
      const shown = card({port_id: portId, port: rules[0].port, name: rules[0].name});
      const list = shown.querySelector('.alarms');
      list.replaceChildren(...rules.map((alarm) => {
        const item = element('li', 'alarm', alarmText(alarm));
        item.dataset.state = alarm.state;
        item.dataset.rule = alarm.rule;
        return item;
      }));
      shown.classList.toggle('firing', rules.some((alarm) => alarm.state === 'firing'));
    }
  }

  function refreshAlarmsSoon() {
    if (alarmsPending) return;
    alarmsPending = true;
    setTimeout(async () => {
      alarmsPending = false;
      try {
        showAlarms(await json('api/alarms'));
      } catch (error) {
        showConnection('lost', 'cannot load the alarms: ' + error.message);
      }
    }, ALARMS_AFTER_MS);
  }

  // Ticks on the local clock's steps from midnight, not at steps from the
  // left edge; steps twice as long until their labels fit side by side.
  function wallClockTicks(axis) {
    let minutes = shownSpan.tickMinutes;
    const fitting = Math.max(1, Math.floor(axis.maxWidth / TICK_LABEL_PX));
    while ((axis.max - axis.min) / (minutes * MINUTE_MS) > fitting) minutes *= 2;
    const ticks = [];
    const tick = new Date(axis.min);
    tick.setHours(0, 0, 0, 0);
    for (; tick.getTime() <= axis.max; tick.setMinutes(tick.getMinutes() + minutes)) {
      if (tick.getTime() >= axis.min) ticks.push({value: tick.getTime()});
    }
    axis.ticks = ticks;
  }

  // A series keeps its colour in every span.
  function colourFor(made, key) {
    if (!made.colours.has(key)) made.colours.set(key, COLOURS[made.colours.size % COLOURS.length]);
    return made.colours.get(key);
  }

  // Legend entries name a series; its band goes with it.
  function toggleSeries(event, item, legend) {
    const chart = legend.chart;
    const shown = chart.isDatasetVisible(item.datasetIndex);
    chart.data.datasets.forEach((d, i) => {
      if (d.label === item.text) chart.setDatasetVisibility(i, !shown);
    });
    chart.update('none');
  }

  function tooltipLabel(item, decimals) {
    const format = (value) => numberFormat(decimals).format(value);
    const text = item.dataset.label + ': ' + format(item.parsed.y);
    const range = item.dataset.range;
    if (!range || range.min[item.dataIndex] === null) return text;
    return text + ' (' + format(range.min[item.dataIndex]) + ' \u2013 ' + format(range.max[item.dataIndex]) + ')';
  }

  // One chart per quantity, as the server groups the channel types.
  function chartFor(channelName) {
    const type = typeOf.get(channelName) ?? {unit: '', decimals: 0, quantity: channelName, title: channelName};
    const quantity = type.quantity;
    if (charts.has(quantity)) return charts.get(quantity);
    const section = element('article', 'chart');
    section.dataset.quantity = quantity;
    section.dataset.unit = type.unit;
    const plot = element('div', 'plot');
    const canvas = element('canvas');
    plot.append(canvas);
    section.append(element('h2', '', type.title + (type.unit ? ' (' + type.unit + ')' : '')), plot);
    document.getElementById('charts').append(section);
    const decimals = type.decimals;
    const live = [];
    const chart = new Chart(canvas, {
      type: 'line',
      data: {datasets: shownSpan.live ? live : []},
      options: {
        animation: false, parsing: false, normalized: true, responsive: true, maintainAspectRatio: false,
        spanGaps: false, elements: {point: {radius: 0}, line: {borderWidth: 1.5}},
        interaction: {mode: 'nearest', axis: 'x', intersect: false},
        scales: {
          x: {type: 'linear', afterBuildTicks: wallClockTicks,
              ticks: {maxRotation: 0, callback: (value) => shownSpan.ticks.format(value)}},
          y: {ticks: {callback: (value) => numberFormat(decimals).format(value)}},
        },
        plugins: {
          legend: {position: 'bottom', onClick: toggleSeries,
                   labels: {boxWidth: 12, filter: (item, data) => !data.datasets[item.datasetIndex].band}},
          tooltip: {
            filter: (item) => !item.dataset.band,
            callbacks: {
              title: (items) => shownSpan.tooltip.format(items[0].parsed.x),
              label: (item) => tooltipLabel(item, decimals),
            }},
        },
      },
    });
    const made = {chart, live, datasets: new Map(), colours: new Map()};
    charts.set(quantity, made);
    return made;
  }

  function seriesKey(port, channel) { return port + '\u0000' + channel.channel; }

  function dataset(port, channel) {
    const made = chartFor(channel.channel);
    const key = seriesKey(port, channel);
    if (!made.datasets.has(key)) {
      const colour = colourFor(made, key);
      const series = {label: shownName(port) + ' ' + channel.channel, data: [], borderColor: colour,
                      backgroundColor: colour};
      made.datasets.set(key, series);
      made.live.push(series);
    }
    return made.datasets.get(key);
  }

  function addPoint(points, x, y) {
    if (points.length && points[points.length - 1].x >= x) return;
    points.push({x, y});
    const oldest = x - LIVE_MS;
    let stale = 0;
    while (stale < points.length && points[stale].x < oldest) stale++;
    if (stale) points.splice(0, stale);
  }

  function redrawSoon() {
    if (redrawPending) return;
    redrawPending = true;
    setTimeout(() => {
      redrawPending = false;
      if (!shownSpan.live) return;
      const now = Date.now();
      showCharts(now - LIVE_MS, now);
    }, REDRAW_MS);
  }

  function showCharts(from, to) {
    for (const {chart} of charts.values()) {
      chart.options.scales.x.min = from;
      chart.options.scales.x.max = to;
      chart.update('none');
    }
  }

  // A stored channel as three datasets: its minimum, its maximum filled down
  // to the minimum in a lighter colour, and its mean as the line.
  function bandDatasets(made, port, channel) {
    const colour = colourFor(made, seriesKey(port, channel));
    const label = shownName(port) + ' ' + channel.channel;
    const points = (values) => channel.times.map((x, i) => ({x, y: values[i]}));
    const edge = {label, borderWidth: 1, borderColor: colour + BAND_EDGE_ALPHA, backgroundColor: colour + BAND_ALPHA};
    return [
      {...edge, band: 'min', data: points(channel.min), fill: false},
      {...edge, band: 'max', data: points(channel.max), fill: '-1'},
      {label, data: points(channel.mean), borderColor: colour, backgroundColor: colour,
       range: {min: channel.min, max: channel.max}},
    ];
  }

  function chartStored(answer) {
    const shown = new Map();  // chart -> datasets
    for (const logger of answer.loggers) {
      for (const channel of logger.channels) {
        const made = chartFor(channel.channel);
        if (!shown.has(made)) shown.set(made, []);
        shown.get(made).push(...bandDatasets(made, logger.port, channel));
      }
    }
    for (const made of charts.values()) made.chart.data.datasets = shown.get(made) ?? [];
    showCharts(answer.from, answer.to);
  }

  // One column per pixel of the plots' width.
  function plotColumns() {
    const area = [...charts.values()][0]?.chart.chartArea;
    const width = area ? area.right - area.left : document.getElementById('charts').clientWidth;
    return Math.min(MOST_COLUMNS, Math.max(FEWEST_COLUMNS, Math.round(width)));
  }

  function chartQuery(from, to, columns) {
    return 'api/chart?' + new URLSearchParams(
      {from: new Date(from).toISOString(), to: new Date(to).toISOString(), columns: String(columns)});
  }

  async function refreshStored() {
    const request = ++spanRequest;
    const to = Date.now();
    try {
      const answer = await json(chartQuery(to - shownSpan.ms, to, plotColumns()));
      if (request !== spanRequest || shownSpan.live) return;
      chartStored(answer);
      // A span that failed to load before said so where the connection is shown.
      if (events?.readyState === EventSource.OPEN) showConnection('live', 'live');
    } catch (error) {
      if (request === spanRequest) showConnection('lost', 'cannot load the span: ' + error.message);
    }
  }

  function showSpan(span) {
    shownSpan = span;
    clearInterval(refreshTimer);
    refreshTimer = null;
    document.getElementById('charts').setAttribute('aria-label', span.name);
    if (span.live) {
      ++spanRequest;
      for (const {chart, live} of charts.values()) chart.data.datasets = live;
      const now = Date.now();
      showCharts(now - LIVE_MS, now);
      return;
    }
    refreshStored();
    refreshTimer = setInterval(refreshStored, STORED_REFRESH_MS);
  }

  // The choice of span, where the server has a store to answer it.
  async function offerSpans() {
    const now = Date.now();
    const response = await fetch(chartQuery(now - MINUTE_MS, now, FEWEST_COLUMNS), {cache: 'no-store'});
    if (!response.ok) return;
    const choice = document.getElementById('span');
    for (const [index, span] of SPANS.entries()) choice.append(new Option(span.name, String(index)));
    choice.addEventListener('change', () => showSpan(SPANS[Number(choice.value)]));
    choice.hidden = false;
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
      learnName(logger);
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
    events = new EventSource('events');
    events.onopen = () => showConnection('live', 'live');
    events.onerror = () => showConnection('lost', 'connection to korvex lost, reconnecting\u2026');
    events.addEventListener('store', showStoreProblem);
    events.onmessage = (message) => {
      const record = JSON.parse(message.data);
      showRecord(record);
      chartRecord(record);
      refreshAlarmsSoon();
    };
  }

  async function json(path) {
    const response = await fetch(path, {cache: 'no-store'});
    if (!response.ok) throw new Error(path + ': ' + response.status);
    return response.json();
  }

  async function start() {
    for (const type of await json('api/channels')) typeOf.set(type.channel, type);
    chartHistory(await json('api/recent'));
    showAlarms(await json('api/alarms'));
    follow();
    if (typeof Chart !== 'undefined') await offerSpans();
  }

  start().catch((error) => showConnection('lost', 'cannot load the readings: ' + error.message));
})();
