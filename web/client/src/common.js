// Shared part of vezur.js and no_tu.js (the build puts it at the head of both): escaping of
// server texts, commands as POST requests, acknowledgement of all alarms, logout, and the pop-up
// windows that the scheme elements open with w2popup.load.

// A server text made safe for HTML. Entities the server already wrote (&lt;, &amp;, &#39;) are
// kept, so a text that the server escaped is not shown escaped twice.
function vezur_html(text) {
  return String(text == null ? '' : text)
    .replace(/&(?![a-zA-Z][a-zA-Z0-9]*;|#[0-9]+;|#[xX][0-9a-fA-F]+;)/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// POST with a raw body: the server reads the body as it stands (no form decoding).
function vezur_post(path, body) {
  return $.ajax({
    url: path,
    type: 'POST',
    data: body,
    processData: false,
    contentType: 'text/plain; charset=UTF-8',
    cache: false
  });
}

// The value text of a tag as the page's refresh loop last stored it ('' when unknown).
function vezur_value(tag) {
  try {
    var scope = angular.element(document.body).scope();
    var v = scope && scope.val ? scope.val[tag] : undefined;
    return v == null ? '' : String(v);
  } catch (e) {
    return '';
  }
}

// Acknowledges every alarm (the server checks the right).
function Kvitir_All() {
  vezur_post('kvitir.php', '');
  if (window.toastr) toastr.clear();
}

// Logs out; the reload then meets the server's one refusal, and the browser asks for the
// credentials again.
function Log_out() {
  vezur_post('log_out.php', '').always(function () {
    window.location.reload();
  });
}

// The dialogs of the page body start closed; each command sets its own buttons.
function vezur_dialog_init(dialog) {
  if (!dialog.hasClass('ui-dialog-content')) {
    dialog.dialog({ autoOpen: false, modal: true, resizable: false, width: 'auto', minWidth: 300 });
  }
  return dialog;
}

function vezur_dialog(selector, buttons) {
  return vezur_dialog_init($(selector)).dialog('option', 'buttons', buttons).dialog('open');
}

// A dialog button that only closes the dialog ("Отмена", "Закрыть").
function vezur_close_button(text) {
  return { text: text, click: function () { $(this).dialog('close'); } };
}

// A page named by a scheme element opens in a pop-up window as a page of its own (its scripts
// and refresh loop run inside the frame). Only relative page addresses are opened.
function vezur_popup_page(options) {
  var url = String((options && options.url) || '');
  if (url === '' || /^\s*[a-zA-Z][a-zA-Z0-9+.\-]*:/.test(url) || /^\s*\/\//.test(url)) return;
  w2popup.open({
    title: vezur_html(url),
    body: '<iframe src="' + vezur_html(url) + '" style="border:0;width:100%;height:100%"></iframe>',
    width: Math.round($(window).width() * 0.8),
    height: Math.round($(window).height() * 0.8),
    showMax: !!options.showMax,
    onClose: options.onClose
  });
}

// w2ui is on the page only with the alarm list; elsewhere it is loaded at the first pop-up.
function vezur_load_w2ui(done) {
  if (!$('link[href$="w2ui.min.css"]').length) {
    $('<link rel="stylesheet" href="./css/w2ui.min.css">').appendTo('head');
  }
  $.ajax({ url: './js/w2ui.min.js', dataType: 'script', cache: true }).done(function () {
    if (window.w2popup && window.w2popup.open) {
      w2popup.load = vezur_popup_page;
      done();
    }
  });
}

if (typeof window.w2popup === 'undefined') {
  window.w2popup = {
    load: function (options) {
      vezur_load_w2ui(function () { vezur_popup_page(options); });
    }
  };
}

$(function () {
  if (window.w2popup && window.w2popup.open) w2popup.load = vezur_popup_page;
  $('#dialog-confirm, #dialog-ti').each(function () {
    vezur_dialog_init($(this));
  });
});
