// The alarm list of a scheme (alarms_fo.js): a w2ui grid in the element "grid_for_alarms"
// that the scheme's foreignObject holds, refreshed by the page with swap_alarm(data.alarms)
// once a second.

var vezur_alarm_grid = null;
var vezur_alarm_shown = null;  // the records last shown, as text

function vezur_alarm_grid_create() {
  if (vezur_alarm_grid) return vezur_alarm_grid;
  var box = $('#grid_for_alarms');
  if (!box.length || !$.fn.w2grid) return null;
  if (w2ui.grid_for_alarms) w2ui.grid_for_alarms.destroy();
  vezur_alarm_grid = box.w2grid({
    name: 'grid_for_alarms',
    show: { header: false, footer: false, toolbar: false, lineNumbers: false, selectColumn: false },
    multiSelect: false,
    columns: [
      { field: 'time_b', caption: 'Время', size: '180px' },
      { field: 'Zagolovok', caption: 'Объект', size: '30%' },
      { field: 'Text', caption: 'Событие', size: '40%' },
      { field: 'Val', caption: 'Значение', size: '100px' }
    ],
    records: []
  });
  return vezur_alarm_grid;
}

// Row styles come from the alarm classes; only the declarations themselves are kept.
function vezur_alarm_style(style) {
  return String(style == null ? '' : style).replace(/[<>"'\\{}]/g, '');
}

function swap_alarm(alarms) {
  // While the server rebuilds the list it answers "locked": the rows shown stay.
  if (!alarms || alarms.locked || !$.isArray(alarms.records)) return;
  var text = JSON.stringify(alarms.records);
  var grid = vezur_alarm_grid_create();
  if (!grid || text === vezur_alarm_shown) return;
  vezur_alarm_shown = text;
  grid.records = $.map(alarms.records, function (r, i) {
    return {
      recid: i + 1,
      time_b: vezur_html(r.time_b),
      Zagolovok: vezur_html(r.Zagolovok),
      Text: vezur_html(r.Text),
      Val: vezur_html(r.Val),
      w2ui: { style: vezur_alarm_style(r.w2ui && r.w2ui.style) }
    };
  });
  grid.total = grid.records.length;
  grid.refresh();
}

$(function () {
  vezur_alarm_grid_create();
});
