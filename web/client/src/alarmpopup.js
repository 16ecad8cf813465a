// Pop-ups of new alarms (alarmpopup.js, on pages with pop-up alarms). The page calls
// history_alarm() when the current alarm id of its scheme document changes; the ring of recent
// alarms (history_alarms.json) then gives the entries that arrived since the last look. Ids run
// 1..30 in turn and the ring keeps 15 entries, so an id newer than the last one seen is always
// an entry of its own.

var vezur_alarm_ids = 30;
var vezur_alarm_last_id = null;  // current alarm id at the last look; null before the first

function vezur_alarm_colour(text) {
  var c = String(text == null ? '' : text).replace(/^\s+|\s+$/g, '');
  return /^(#[0-9a-fA-F]{3,8}|[a-zA-Z]+|rgba?\([0-9\s,.%]+\))$/.test(c) ? c : '';
}

function vezur_show_alarm(entry) {
  if (!window.toastr) return;
  var timeOut = Number(entry.timeOut) > 0 ? Number(entry.timeOut) : 0;  // 0: until closed
  var options = {
    closeButton: true,
    newestOnTop: true,
    positionClass: 'toast-bottom-right',
    escapeHtml: false,
    timeOut: timeOut,
    extendedTimeOut: timeOut > 0 ? 1000 : 0
  };
  var show = Number(entry.New_alarm) === 1 ? toastr.error : toastr.info;
  var toast = show(vezur_html(entry.Text1), vezur_html(entry.Zagolovok), options);
  var colour = vezur_alarm_colour(entry.Color1);
  if (toast && colour) {
    toast.css('background-color', colour);
    toast.css('color', vezur_text_colour_on(toast[0]));
  }
}

// Black text on a light background, white on a dark one.
function vezur_text_colour_on(element) {
  var m = /rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(window.getComputedStyle(element).backgroundColor);
  if (!m) return '';
  var light = (0.299 * Number(m[1]) + 0.587 * Number(m[2]) + 0.114 * Number(m[3])) / 255;
  return light > 0.6 ? '#000000' : '#ffffff';
}

// How far id `id` lies after id `from` in the cycle 1..30 (0 for the same id).
function vezur_alarm_distance(from, id) {
  return ((Number(id) - Number(from)) % vezur_alarm_ids + vezur_alarm_ids) % vezur_alarm_ids;
}

// Reads the ring; with `show`, pops up the entries newer than the last look (before any look,
// only the newest one).
function vezur_read_alarms(show) {
  return $.ajax({ url: 'history_alarms.json', dataType: 'json', cache: false }).done(function (data) {
    var list = data && $.isArray(data.arr) ? data.arr : [];
    var current = data && data.current_alarm_id ? Number(data.current_alarm_id.id) : 0;
    if (!isFinite(current)) return;
    var last = vezur_alarm_last_id === null ? current - 1 : vezur_alarm_last_id;
    var fresh = vezur_alarm_distance(last, current);
    vezur_alarm_last_id = current;
    if (!show || fresh === 0) return;
    var entries = $.grep(list, function (e) {
      var d = vezur_alarm_distance(last, e && e.id);
      return Number(e && e.id) > 0 && d >= 1 && d <= fresh;
    });
    entries.sort(function (a, b) { return vezur_alarm_distance(last, a.id) - vezur_alarm_distance(last, b.id); });
    $.each(entries, function (i, e) { vezur_show_alarm(e); });
  });
}

function history_alarm() {
  vezur_read_alarms(true);
}

// The ring as it stands when the page opens is not popped up.
$(function () {
  if (vezur_alarm_last_id === null) vezur_read_alarms(false);
});
