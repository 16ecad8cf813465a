// Commands of a user with the control right (vezur.js). The rewritten scheme calls
// tmcontrol for state elements of a tag and tmcontrolti for elements that show its value; the
// mode is the tag's control setting: 1 with a dialog, 2 without.

// Sends value `value` to tag `tag`: the body is the tag name, "&" and the value.
function vezur_command(tag, value) {
  return vezur_post('control.php', tag + '&' + value);
}

function vezur_state_text(tag) {
  var v = vezur_value(tag);
  if (v.charAt(0) === '1') return ' (включено)';
  if (v.charAt(0) === '0') return ' (отключено)';
  return '';
}

// On or off for a discrete tag. Without a dialog (mode 2) the server toggles the tag.
function tmcontrol(tag, title, mode) {
  if (Number(mode) === 2) {
    vezur_post('recontrol.php', tag);
    return;
  }
  $('#label2').text(String(title) + vezur_state_text(tag));
  vezur_dialog('#dialog-confirm', [
    { text: 'Включить', click: function () { vezur_command(tag, '1'); $(this).dialog('close'); } },
    { text: 'Отключить', click: function () { vezur_command(tag, '0'); $(this).dialog('close'); } },
    vezur_close_button('Отмена')
  ]);
}

// A number typed by the operator in the form the server reads ("." as separator), or null.
function vezur_number_text(text) {
  var t = String(text).replace(/^\s+|\s+$/g, '').replace(',', '.');
  if (!/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(t)) return null;
  return isFinite(Number(t)) ? t.replace(/^\+/, '') : null;
}

// A new value for a tag: the set-point dialog asks for the number in both modes, as there is
// no value to send without it.
function tmcontrolti(tag, title, mode) {
  var label = $('#labelti');
  var input = $('#nameti');
  var current = vezur_number_text(vezur_value(tag));
  label.text(String(title));
  input.val(current === null ? '0' : current);
  var send = function (dialog) {
    var value = vezur_number_text(input.val());
    if (value === null) {
      label.text(String(title) + ': неверное число');
      input.focus();
      return;
    }
    vezur_command(tag, value);
    dialog.dialog('close');
  };
  input.off('keydown.vezur').on('keydown.vezur', function (event) {
    if (event.key === 'Enter') {
      event.preventDefault();
      send($('#dialog-ti'));
    }
  });
  vezur_dialog('#dialog-ti', [
    { text: 'Записать', click: function () { send($(this)); } },
    vezur_close_button('Отмена')
  ]);
  input.focus().select();
}
