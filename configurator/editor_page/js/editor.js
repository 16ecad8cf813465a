// The mimic editor page: a fabric canvas holding the scheme's drawing, the element ids of the
// project's lists, and the post of the drawing back to tarvikconf's editor server. The drawing is
// written one element per line, the id on the element's own line and the state opacity last in
// its style, so that the server's page builder finds what it rewrites line by line.
'use strict';

var SVG_NS = 'http://www.w3.org/2000/svg';
var XLINK_NS = 'http://www.w3.org/1999/xlink';

var Editor = {
  width: 0,            // the scheme's size at zoom 1
  height: 0,
  zoom: 1,
  loaded: false,       // the stored drawing was read: only then may it be posted back
  failed: '',          // why the stored drawing could not be read
  undo: [],            // canvas states before each change
  kept: [],            // lines of the stored drawing that fabric cannot draw, written back as read
  restoring: false,
  posts: 0,            // drawings the server answered
};

// Four decimals keep coordinates from creeping when a drawing is opened and saved again.
fabric.Object.NUM_FRACTION_DIGITS = 4;

function Say(text, isError) {
  var el = document.getElementById('status');
  if (!el) return;
  el.textContent = text;
  el.className = isError ? 'error' : '';
}

// ---------- ids ----------

// An id goes into the SVG as an attribute value that the page builder matches as text: one
// without quotes, markup characters or blanks.
function Id_is_valid(id) {
  return typeof id === 'string' && !/["'<>&\s]/.test(id);
}

function Set_id(id) {
  var obj = canvas.getActiveObject();
  if (!obj) {
    Say('Выберите элемент на схеме', true);
    return false;
  }
  if (!Id_is_valid(id)) {
    Say('Недопустимый идентификатор: ' + id, true);
    return false;
  }
  Remember();
  obj.id = id;
  Show_selection();
  Say('Идентификатор: ' + (id || '(нет)'));
  return true;
}

// A choice in one of the id lists: into the id field and onto the selected element.
function combo(select, target) {
  var text = select.options[select.selectedIndex] ? select.options[select.selectedIndex].text : '';
  var field = document.getElementById(target);
  if (field) field.value = text;
  if (canvas.getActiveObject()) Set_id(text);
}

function Show_selection() {
  var obj = canvas.getActiveObject();
  var field = document.getElementById('idobj');
  var text = document.getElementById('textobj');
  if (field) field.value = obj && obj.id ? obj.id : '';
  if (text) text.value = obj && typeof obj.text === 'string' ? obj.text : '';
}

// ---------- undo ----------

function State() {
  return JSON.stringify(canvas.toDatalessJSON(['id']));
}

function Remember() {
  if (Editor.restoring) return;
  Editor.undo.push(State());
  if (Editor.undo.length > 100) Editor.undo.shift();
}

// Back to the state before the last change; resolves once the canvas shows it.
function Undo() {
  var state = Editor.undo.pop();
  if (!state) return Promise.resolve(false);
  Editor.restoring = true;
  return new Promise(function (resolve) {
    canvas.loadFromJSON(state, function () {
      Editor.restoring = false;
      canvas.renderAll();
      resolve(true);
    });
  });
}

// ---------- drawing elements ----------

function Place(obj) {
  Remember();
  canvas.add(obj);
  canvas.setActiveObject(obj);
  canvas.requestRenderAll();
  Show_selection();
  return obj;
}

function Add_rect() {
  return Place(new fabric.Rect({ left: 40, top: 40, width: 80, height: 50, fill: '#00b000', stroke: '#000000', strokeWidth: 1 }));
}
function Add_circle() {
  return Place(new fabric.Circle({ left: 60, top: 60, radius: 30, fill: '#ffcc00', stroke: '#000000', strokeWidth: 1 }));
}
function Add_line() {
  return Place(new fabric.Line([40, 40, 200, 40], { stroke: '#000000', strokeWidth: 3 }));
}
function Add_text(text) {
  return Place(new fabric.IText(text || 'Текст', { left: 40, top: 40, fontSize: 24, fontFamily: 'Arial', fill: '#000000' }));
}
// A text that the server page fills with the tag's value; for a name of a group template
// ("gr.<name>") the template that the group pages fill with their own tag's value.
function Add_value_text(tag) {
  tag = (tag || '').replace(/_(on|off)$/, '');
  if (!tag || !Id_is_valid(tag)) {
    Say('Выберите переменную', true);
    return null;
  }
  return Add_text(/^gr\./.test(tag) ? '{{' + tag + '}}' : '{{val.' + tag + '}}');
}
function Set_text(text) {
  var obj = canvas.getActiveObject();
  if (!obj || typeof obj.text !== 'string') return false;
  Remember();
  obj.set('text', text);
  canvas.requestRenderAll();
  return true;
}
function Add_image(url) {
  return new Promise(function (resolve) {
    fabric.Image.fromURL(url, function (img) {
      if (!img || !img.width) {
        Say('Изображение не загружено', true);
        resolve(null);
        return;
      }
      img.set({ left: 40, top: 40 });
      resolve(Place(img));
    });
  });
}
function Add_image_file(input) {
  var file = input.files && input.files[0];
  if (!file) return;
  var reader = new FileReader();
  reader.onload = function () { Add_image(reader.result); };
  reader.readAsDataURL(file);
  input.value = '';
}

// A palette shape of html/assets as one group.
function addShape(base) {
  return fetch('./assets/' + encodeURIComponent(base) + '.svg', { cache: 'no-store' })
    .then(function (r) {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.text();
    })
    .then(Parse_drawing)
    .then(function (read) {
      var objects = read.objects;
      if (!objects.length) throw new Error('пустой рисунок');
      var shape = objects.length === 1 ? objects[0] : new fabric.Group(objects);
      shape.id = '';
      shape.set({ left: 40, top: 40 });
      shape.setCoords();
      return Place(shape);
    })
    .catch(function (e) {
      Say('Фигура ' + base + ' не загружена: ' + e.message, true);
      return null;
    });
}

function Delete_selected() {
  var objs = canvas.getActiveObjects();
  if (!objs.length) return;
  Remember();
  canvas.discardActiveObject();
  objs.forEach(function (o) { canvas.remove(o); });
  canvas.requestRenderAll();
}

// ---------- zoom ----------

function Set_New_Zoomval(value) {
  var z = Number(value);
  if (!(z > 0)) return;
  Editor.zoom = z;
  canvas.setZoom(z);
  canvas.setWidth(Editor.width * z);
  canvas.setHeight(Editor.height * z);
  canvas.calcOffset();
}

function After_load() {
  canvas.calcOffset();
  canvas.requestRenderAll();
}

// ---------- reading a drawing ----------

// Elements that hold no drawing of their own: what fabric needs of them it reads.
var NOT_DRAWN = /^(defs|desc|title|metadata|style|linearGradient|radialGradient|pattern|clipPath|mask|symbol|filter)$/;

// The objects of an SVG text; rejects when the text is not an SVG document. Each element at the
// top of the drawing becomes one object: a group of several elements a fabric group with the
// group's id, its elements keeping their own; a range group ("range_out_...") the rectangle it
// holds, carrying the group's id. Resolves to { objects, kept, lost }: kept are the lines of the
// top elements that fabric cannot draw (written back as they are), lost the ids of elements
// inside groups that fabric does not keep (nested groups).
function Parse_drawing(text) {
  return new Promise(function (resolve, reject) {
    var doc = new DOMParser().parseFromString(String(text).trim(), 'image/svg+xml');
    var root = doc.documentElement;
    if (doc.getElementsByTagName('parsererror').length || !root || root.localName !== 'svg') {
      reject(new Error('файл не является рисунком SVG'));
      return;
    }
    var top = function (el) {
      while (el.parentNode && el.parentNode !== root) el = el.parentNode;
      return el;
    };
    var origin = new Map();
    fabric.parseSVGDocument(root, function (instances) {
      var objects = [];
      var i = 0;
      var list = (instances || []).filter(Boolean);
      while (i < list.length) {
        var el = origin.get(list[i]);
        var head = el ? top(el) : null;
        var j = i + 1;
        if (head && head !== el) {
          while (j < list.length && origin.get(list[j]) && top(origin.get(list[j])) === head) ++j;
        }
        var members = list.slice(i, j);
        var id = head ? head.getAttribute('id') || '' : '';
        if (members.length === 1 && (head === el || /^range_out_/.test(id) || /^gr\.range_out_/.test(id))) {
          members[0].id = id;
          objects.push(members[0]);
        } else {
          members.forEach(function (m) {  // its own id: fabric's reader gives it the group's too
            var own = origin.get(m) ? origin.get(m).getAttribute('id') || '' : '';
            m.id = Id_is_valid(own) ? own : '';
          });
          var group = new fabric.Group(members);
          group.id = id;
          group.opacity = Opacity_of(head);
          objects.push(group);
        }
        i = j;
      }
      resolve(Unread(root, list, origin, top, objects));
    }, function (el, obj) { origin.set(obj, el); });
  });
}

// What of the document did not become objects: the top elements without one (their lines are
// kept) and the ids of the other elements that no object carries.
function Unread(root, list, origin, top, objects) {
  var drawn = new Set();
  var ids = new Set();
  list.forEach(function (o) {
    var el = origin.get(o);
    if (el) drawn.add(top(el));
    if (o.id) ids.add(o.id);
  });
  objects.forEach(function (o) { if (o.id) ids.add(o.id); });
  var kept = [];
  Elements(root).forEach(function (el) {
    if (drawn.has(el) || NOT_DRAWN.test(el.localName)) return;
    Drop_layout_blanks(el);
    kept.push(One_line(el));
    ids.add(el.getAttribute('id'));
    Array.prototype.forEach.call(el.querySelectorAll('[id]'), function (k) { ids.add(k.getAttribute('id')); });
  });
  var lost = [];
  Array.prototype.forEach.call(root.querySelectorAll('[id]'), function (el) {
    for (var p = el; p && p !== root; p = p.parentNode) if (NOT_DRAWN.test(p.localName)) return;
    if (!ids.has(el.getAttribute('id'))) lost.push(el.getAttribute('id'));
  });
  return { objects: objects, kept: kept, lost: lost };
}

function Opacity_of(el) {
  var m = /(?:^|;)\s*opacity\s*:\s*([0-9.]+)/.exec(el.getAttribute('style') || '');
  var v = m ? Number(m[1]) : Number(el.getAttribute('opacity') || 1);
  return isFinite(v) ? v : 1;
}

// Opens the scheme's stored drawing. A drawing that cannot be read leaves the canvas empty and
// the page refuses to post it, so the stored one stays as it was.
function Loadfromfile(name) {
  Editor.loaded = false;
  Editor.failed = '';
  Editor.kept = [];
  canvas.clear();
  return fetch('/' + encodeURIComponent(name) + '.svg', { cache: 'no-store' })
    .then(function (r) {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.text();
    })
    .then(Parse_drawing)
    .then(function (read) {
      Editor.restoring = true;
      read.objects.forEach(function (o) { canvas.add(o); });
      Editor.restoring = false;
      Editor.undo = [];
      Editor.kept = read.kept;
      Editor.loaded = true;
      canvas.requestRenderAll();
      var notes = [];
      if (read.kept.length) notes.push('элементов, которые редактор не показывает, сохраняются как есть: ' + read.kept.length);
      if (read.lost.length) notes.push('идентификаторы вложенных групп не прочитаны и не будут сохранены: ' + read.lost.join(', '));
      Say('Схема ' + name + ' открыта' + (notes.length ? '; ' + notes.join('; ') : ''), read.lost.length > 0);
      return true;
    })
    .catch(function (e) {
      Editor.failed = e.message;
      canvas.clear();
      Say('Схема ' + name + ' не открыта: ' + e.message + '. Сохранение отключено.', true);
      return false;
    });
}

// ---------- writing a drawing ----------

function Escape_attr(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function Elements(el) {
  return Array.prototype.filter.call(el.childNodes, function (n) { return n.nodeType === 1; });
}

// Line breaks between elements go; texts keep their characters.
function Drop_layout_blanks(el) {
  Array.prototype.slice.call(el.childNodes).forEach(function (n) {
    if (n.nodeType === 3 && /^\s*$/.test(n.nodeValue) && /\n/.test(n.nodeValue)) el.removeChild(n);
    else if (n.nodeType === 1) Drop_layout_blanks(n);
  });
}

// The style with its opacity last and nothing behind it, so that a state template replaces the
// opacity's value only; the fill and stroke opacities become attributes.
function Normalise_style(el) {
  Array.prototype.forEach.call(el.querySelectorAll('[style]'), Normalise_style_of);
  if (el.hasAttribute('style')) Normalise_style_of(el);
}
function Normalise_style_of(el) {
  var rules = [];
  var opacity = null;
  el.getAttribute('style').split(';').forEach(function (part) {
    var k = part.indexOf(':');
    if (k < 0) return;
    var name = part.slice(0, k).trim();
    var value = part.slice(k + 1).trim();
    if (!name) return;
    if (name === 'opacity') opacity = value;
    else if (name === 'fill-opacity' || name === 'stroke-opacity') el.setAttribute(name, value);
    else rules.push(name + ': ' + value);
  });
  rules.push('opacity: ' + (opacity === null ? '1' : opacity));
  el.setAttribute('style', rules.join('; ') + ';');
}

function Open_tag(el) {
  var attrs = Array.prototype.slice.call(el.attributes);
  attrs.sort(function (a, b) { return (b.name === 'id') - (a.name === 'id'); });
  return '<' + el.localName + attrs.map(function (a) { return ' ' + a.name + '="' + Escape_attr(a.value) + '"'; }).join('') + '>';
}

function One_line(el) {
  return new XMLSerializer().serializeToString(el)
    .replace(' xmlns="' + SVG_NS + '"', '')
    .replace(' xmlns:xlink="' + XLINK_NS + '"', '')
    .replace(/\r?\n/g, ' ');
}

// One element's lines: fabric's wrapper groups are merged into the element they hold (their
// transform in front of its own, their id onto it); a group of several elements opens and closes
// on lines of its own; a range group keeps its group line with the id first, then its rectangle.
function Flatten(el, out) {
  for (;;) {
    if (el.hasAttribute('style') && !el.getAttribute('style').trim() && el.localName === 'g' &&
        Elements(el).length === 1) el.removeAttribute('style');
    var kids = Elements(el);
    var id = el.getAttribute('id') || '';
    if (el.localName !== 'g' || el.hasAttribute('style') || kids.length !== 1 || /range_out_/.test(id)) break;
    var child = kids[0];
    var t = [el.getAttribute('transform'), child.getAttribute('transform')].filter(Boolean).join(' ');
    if (t) child.setAttribute('transform', t);
    if (id && !child.getAttribute('id')) child.setAttribute('id', id);
    el = child;
  }
  Simplify_transform(el);
  if (el.localName === 'g') {
    if (el.hasAttribute('style')) Normalise_style_of(el);
    out.push(Open_tag(el));
    Elements(el).forEach(function (k) { Flatten(k, out); });
    out.push('</g>');
    return;
  }
  Drop_layout_blanks(el);
  Normalise_style(el);
  Id_first(el);
  out.push(One_line(el));
}

// The id as the element's first attribute: the page builder finds the alarm list placeholder
// as the text '<rect id="alarms_foreignobject"'.
function Id_first(el) {
  if (!el.hasAttribute('id') || el.attributes[0].name === 'id') return;
  var others = Array.prototype.filter.call(el.attributes, function (a) { return a.name !== 'id'; });
  others.forEach(function (a) { el.removeAttributeNode(a); });
  others.forEach(function (a) { el.setAttributeNodeNS(a); });
}

// A transform without rotation or skew as "translate(x y) scale(sx sy)": the page builder places
// the alarm list from these two.
function Simplify_transform(el) {
  var m = /^matrix\(([^)]*)\)$/.exec((el.getAttribute('transform') || '').trim());
  if (!m) return;
  var v = m[1].trim().split(/[\s,]+/);
  if (v.length !== 6 || Number(v[1]) !== 0 || Number(v[2]) !== 0) return;
  el.setAttribute('transform', 'translate(' + v[4] + ' ' + v[5] + ') scale(' + v[0] + ' ' + v[3] + ')');
}

function Object_lines(obj) {
  var doc = new DOMParser().parseFromString(
    '<svg xmlns="' + SVG_NS + '" xmlns:xlink="' + XLINK_NS + '">' + obj.toSVG() + '</svg>', 'image/svg+xml');
  if (doc.getElementsByTagName('parsererror').length) throw new Error('элемент не записан в SVG');
  if (obj.type === 'text' || obj.type === 'i-text' || obj.type === 'textbox') Text_anchor(obj, doc);
  if (obj.type === 'group') {
    obj.getObjects().forEach(function (o, i) {
      if (o.type === 'text' || o.type === 'i-text' || o.type === 'textbox') Text_anchor(o, doc, i);
    });
  }
  var out = [];
  Elements(doc.documentElement).forEach(function (el) { Flatten(el, out); });
  return out;
}

// A text element gets the x and y from which fabric, reading it back, puts the text where it
// is: its lines (tspan) carry their own places for drawing, but the reader takes the text's
// position from the text element and its font metrics.
function Text_anchor(obj, doc, index) {
  var texts = doc.getElementsByTagName('text');
  var el = texts[index === undefined ? 0 : Text_index(obj, index)];
  if (!el) return;
  var lh = obj.lineHeight || 1;
  var dy = (obj.height * lh - obj.fontSize * (0.07 + obj._fontSizeFraction)) / lh;
  el.setAttribute('x', Round(-obj.width / 2));
  el.setAttribute('y', Round(dy - obj.height / 2));
}
function Text_index(obj, index) {
  var n = 0;
  var objects = obj.group.getObjects();
  for (var i = 0; i < index; ++i) {
    if (objects[i].type === 'text' || objects[i].type === 'i-text' || objects[i].type === 'textbox') ++n;
  }
  return n;
}
function Round(v) {
  return String(Number(v.toFixed(fabric.Object.NUM_FRACTION_DIGITS)));
}

// The whole drawing as the scheme's lines. The head has six lines, so the configurator's preview,
// which puts the background rectangle in as the seventh line, puts it beneath every element.
function Drawing_svg() {
  var lines = [
    '<?xml version="1.0" encoding="UTF-8" standalone="no" ?>',
    '<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">',
    '<svg xmlns="' + SVG_NS + '" xmlns:xlink="' + XLINK_NS + '" version="1.1" width="' + Editor.width +
      '" height="' + Editor.height + '" viewBox="0 0 ' + Editor.width + ' ' + Editor.height + '">',
    '<desc>Created with Fabric.js ' + fabric.version + '</desc>',
    '<defs>',
    '</defs>',
  ];
  canvas.discardActiveObject();
  canvas.getObjects().forEach(function (obj) {
    if (obj.id && !Id_is_valid(obj.id)) throw new Error('недопустимый идентификатор ' + obj.id);
    Array.prototype.push.apply(lines, Object_lines(obj));
  });
  Array.prototype.push.apply(lines, Editor.kept);
  lines.push('</svg>');
  return lines.join('\n');
}

// The drawing goes percent-encoded as form data (the server decodes it); a shape goes as it is
// (the server stores the body as received).
function Post(url, text, encoded) {
  return fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': encoded ? 'application/x-www-form-urlencoded' : 'image/svg+xml' },
    body: encoded ? encodeURIComponent(text) : text,
  }).then(function (r) {
    if (!r.ok) throw new Error('HTTP ' + r.status);
    return true;
  });
}

// The drawing to "/save.php?<scheme>"; resolves to true once the server answered.
function Post_sheme() {
  if (!Editor.loaded) {
    Say('Схема не сохранена: ' + (Editor.failed || 'рисунок ещё не открыт'), true);
    return Promise.resolve(false);
  }
  var text;
  try {
    text = Drawing_svg();
  } catch (e) {
    Say('Схема не сохранена: ' + e.message, true);
    return Promise.resolve(false);
  }
  return Post('/save.php?' + encodeURIComponent(Name_sheme_l), text, true)
    .then(function () {
      Editor.posts++;
      Say('Схема ' + Name_sheme_l + ' сохранена');
      return true;
    })
    .catch(function (e) {
      Say('Схема не сохранена: ' + e.message, true);
      return false;
    });
}

// A symbol file name: letters, digits, "_", "-" and inner dots, as the server takes it.
function Shape_name_is_valid(name) {
  return typeof name === 'string' && /^[A-Za-z0-9_\-\u0400-\u04FF][A-Za-z0-9_.\-\u0400-\u04FF]*$/.test(name) &&
    name.indexOf('..') < 0 && name.length <= 100;
}

// The selected elements as a new palette shape "html/assets/<name>.svg".
function Save_new_shape(name) {
  if (!Shape_name_is_valid(name)) {
    Say('Недопустимое имя фигуры: ' + name, true);
    return Promise.resolve(false);
  }
  var objs = canvas.getActiveObjects();
  if (!objs.length) {
    Say('Выберите элементы новой фигуры', true);
    return Promise.resolve(false);
  }
  var lines = ['<svg xmlns="' + SVG_NS + '" xmlns:xlink="' + XLINK_NS + '" version="1.1">'];
  var selection = canvas.getActiveObject();
  canvas.discardActiveObject();
  objs.forEach(function (o) { Array.prototype.push.apply(lines, Object_lines(o)); });
  canvas.setActiveObject(selection);
  lines.push('</svg>');
  return Post('/new.php?' + encodeURIComponent(name), lines.join('\n'), false)
    .then(function () {
      Say('Фигура ' + name + ' сохранена');
      return true;
    })
    .catch(function (e) {
      Say('Фигура не сохранена: ' + e.message, true);
      return false;
    });
}

// ---------- start ----------

function Editor_start() {
  Editor.width = canvas.getWidth();
  Editor.height = canvas.getHeight();
  canvas.on('selection:created', Show_selection);
  canvas.on('selection:updated', Show_selection);
  canvas.on('selection:cleared', Show_selection);
  canvas.on('before:transform', Remember);
  document.addEventListener('keydown', function (e) {
    if (e.target && /^(INPUT|TEXTAREA|SELECT)$/.test(e.target.tagName)) return;
    var active = canvas.getActiveObject();
    if (active && active.isEditing) return;
    if (e.key === 'Delete') Delete_selected();
    if (e.key === 'z' && (e.ctrlKey || e.metaKey)) Undo();
  });
}
