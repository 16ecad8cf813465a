// The scheme's commands for a user without the control right (no_tu.js): the dialogs of the
// page carry the title "Нет прав на управление" and only name the element; nothing is sent.

function tmcontrol(tag, title) {
  $('#label2').text(String(title));
  vezur_dialog('#dialog-confirm', [vezur_close_button('Закрыть')]);
}

function tmcontrolti(tag, title) {
  $('#labelti').text(String(title));
  vezur_dialog('#dialog-ti', [vezur_close_button('Закрыть')]);
}
