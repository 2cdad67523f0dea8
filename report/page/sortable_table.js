// A table sorted by a clicked column and filtered by any cell's text, for every table of the page.
// The predictions and the features of the differences sort, filter and show their rows by the
// same rules (missing cells last in either order, ties in row order, a filter ignoring case), so
// the rules live here once and each table says only what differs:
//   element, filter, count     the table, its filter input and the element of its count text;
//   columns, rowCount          the column names and the number of rows;
//   cell(r, c)                 the text of a cell, null when it is missing;
//   numeric[c]                 whether column c sorts by value (and is shown as a number);
//   value(text)                a numeric cell's value;
//   countText(shown, total)    the count text, for the rows that pass the filter;
//   pageSize, pager            optional: rows a page and the element of the page buttons.
function buildSortableTable(options) {
  'use strict';

  const {element, filter, count, columns, rowCount, cell, numeric, value, countText} = options;
  const pageSize = options.pageSize;
  let rows = Array.from({length: rowCount}, (_, i) => i);
  let visible = rows;
  let sortColumn = -1;
  let sortOrder = 1;
  let page = 0;

  const head = element.createTHead().insertRow();
  columns.forEach((name, c) => {
    const th = document.createElement('th');
    th.textContent = name;
    th.title = 'Sort by ' + name;
    th.addEventListener('click', () => sortBy(c));
    head.append(th);
  });
  const body = element.createTBody();

  // A value that is not a number (inf - inf) ties, and ties keep the rows' order.
  function compare(a, b) {
    const x = cell(a, sortColumn);
    const y = cell(b, sortColumn);
    if (x === null || y === null) return (x === null) - (y === null);
    if (numeric[sortColumn]) return sortOrder * (value(x) - value(y) || 0);
    return sortOrder * (x < y ? -1 : x > y ? 1 : 0);
  }
  function sortBy(c) {
    sortOrder = sortColumn === c ? -sortOrder : 1;
    sortColumn = c;
    rows = rows.slice().sort((a, b) => compare(a, b) || a - b);
    head.querySelectorAll('th').forEach((th, i) => {
      th.dataset.sorted = i === c ? (sortOrder > 0 ? 'ascending' : 'descending') : '';
    });
    applyFilter();
  }
  function passes(r, needle) {
    for (let c = 0; c < columns.length; c++) {
      const text = cell(r, c);
      if (text !== null && text.toLowerCase().includes(needle)) return true;
    }
    return false;
  }
  function applyFilter() {
    const needle = filter.value.trim().toLowerCase();
    visible = needle === '' ? rows : rows.filter((r) => passes(r, needle));
    page = 0;
    render();
  }
  function render() {
    body.replaceChildren();
    const pages = pageSize ? Math.max(1, Math.ceil(visible.length / pageSize)) : 1;
    page = Math.min(page, pages - 1);
    const shown = pageSize ? visible.slice(page * pageSize, (page + 1) * pageSize) : visible;
    for (const r of shown) {
      const row = body.insertRow();
      columns.forEach((_, c) => {
        const td = row.insertCell();
        const text = cell(r, c);
        td.textContent = text === null ? '' : text;
        if (numeric[c]) td.className = 'number';
      });
    }
    count.textContent = countText(visible.length, rowCount);
    if (pageSize) renderPager(pages);
  }
  function renderPager(pages) {
    const pager = options.pager;
    pager.replaceChildren();
    if (pages <= 1) return;
    const button = (label, target) => {
      const b = document.createElement('button');
      b.textContent = label;
      b.disabled = target < 0 || target >= pages || target === page;
      b.addEventListener('click', () => {
        page = target;
        render();
      });
      return b;
    };
    const where = document.createElement('span');
    where.textContent = 'page ' + (page + 1) + ' of ' + pages;
    pager.append(button('\u00ab first', 0), button('\u2039 previous', page - 1), where,
                 button('next \u203a', page + 1), button('last \u00bb', pages - 1));
  }

  filter.addEventListener('input', applyFilter);
  applyFilter();
}
