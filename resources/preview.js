// preview.js: the script of the preview page.
//
// It runs in the program's own script world (the page's own scripts never run)
// as the last part of the page script, which defines shouldHighlight,
// shouldWikiLink and shouldRenderMath before it. The application changes the body in one of two ways
// and calls Preview.view.parse() after each:
//   Preview.replaceBody(generation, seq, html, count): the whole body in one DOM
//     operation; the scroll position stays. count is the number of top-level
//     blocks the application split the body into; when the page's body ends
//     up with another number of nodes, it answers false and refuses patches
//     until the next whole body.
//   Preview.patch(generation, seq, start, removed, total, blocks): replaces the
//     top-level nodes start .. start + removed - 1 of the body as last sent by
//     the nodes of the given block texts (one node each). Refused (false) when
//     the generation is not the one of the last whole body, when the page holds
//     another number of blocks than total, or when a block does not parse to
//     exactly one node; the body is then unchanged.
// Both post {"framePainted": seq} through "twHandler" once the frame showing the
// change has painted. Preview.view.parse() renders math, highlights code and
// links "[[name]]" in the nodes the last change inserted (the whole body after
// a load), those in view first and the rest when the page is idle.
(function () {
  'use strict';
  if (window.Preview && window.Preview.view) return;

  var LOCAL = 'file:///usr/share/javascript/';
  var blocks = null;   // the body's top-level nodes, one per block as last sent
  var generation = -1;
  var inserted = null; // nodes to render at the next parse(); null: the body
  var idleQueue = [];

  function post(body) {
    try {
      window.webkit.messageHandlers.twHandler.postMessage(body);
    } catch (e) {
      // no channel: nothing listens
    }
  }

  // A message sent from the frame's animation callback arrives once that
  // frame's layout and paint are done. Timers never fire here: the engine runs
  // no timer of any script world while the page's own scripts are off.
  var painted = new MessageChannel();
  painted.port1.onmessage = function (event) { post({ framePainted: event.data }); };
  function framePainted(seq) {
    requestAnimationFrame(function () { painted.port2.postMessage(seq); });
  }

  function body() { return document.querySelector('body'); }

  function nodesOf(html) {
    var holder = document.createElement('div');
    holder.innerHTML = html;
    return Array.prototype.slice.call(holder.childNodes);
  }

  function replaceBody(gen, seq, html, count) {
    var x = window.scrollX, y = window.scrollY;
    var b = body();
    // The old nodes go before the new ones are made, so that the page never
    // holds two bodies.
    blocks = null;
    inserted = null;
    idleQueue = [];
    b.textContent = '';
    b.innerHTML = html;
    window.scrollTo(x, y);
    var nodes = Array.prototype.slice.call(b.childNodes);
    generation = gen;
    blocks = nodes.length === count ? nodes : null;
    inserted = nodes;
    framePainted(seq);
    return blocks !== null;
  }

  function patch(gen, seq, start, removed, total, texts) {
    if (gen !== generation || !blocks || blocks.length !== total ||
        start < 0 || removed < 0 || start + removed > total) return false;
    var fresh = [];
    for (var i = 0; i < texts.length; i++) {
      var nodes = nodesOf(texts[i]);
      if (nodes.length !== 1) return false;
      fresh.push(nodes[0]);
    }
    var b = body();
    for (var k = start; k < start + removed; k++) {
      if (blocks[k].parentNode === b) b.removeChild(blocks[k]);
    }
    var after = start + removed;
    var ref = after < blocks.length ? blocks[after]
            : (start > 0 ? blocks[start - 1].nextSibling : b.firstChild);
    for (var n = 0; n < fresh.length; n++) b.insertBefore(fresh[n], ref);
    // In place for the usual few blocks: a large page holds some 10^5, and
    // copies of that list at every key only feed the collector.
    if (fresh.length < 1024) Array.prototype.splice.apply(blocks, [start, removed].concat(fresh));
    else blocks = blocks.slice(0, start).concat(fresh, blocks.slice(after));
    inserted = inserted ? inserted.concat(fresh) : fresh; // several patches, one parse()
    framePainted(seq);
    return true;
  }

  // --- libraries -------------------------------------------------------------
  // The page script carries KaTeX and highlight.js in front of this script, as
  // the settings ask; math renders with KaTeX whichever math library the
  // settings name. Their style sheets come from the system's copies.

  function loadStyle(href) {
    var l = document.createElement('link');
    l.rel = 'stylesheet';
    l.href = href;
    (document.head || document.documentElement).appendChild(l);
  }
  function addLibraryStyles() {
    if (shouldRenderMath && window.katex) loadStyle(LOCAL + 'katex/katex.min.css');
    if (shouldHighlight && window.hljs) loadStyle(LOCAL + 'highlight.js/styles/github.css');
  }

  // --- rendering -------------------------------------------------------------

  function each(node, selector, fn) {
    if (node.nodeType !== 1) return;
    if (node.matches(selector)) fn(node);
    Array.prototype.forEach.call(node.querySelectorAll(selector), fn);
  }

  function renderMath(node) {
    if (!shouldRenderMath) return;
    if (window.katex && window.katex.render) {
      each(node, 'span.math', function (span) {
        if (span.getAttribute('data-rendered')) return;
        var text = span.textContent;
        var display = /^\\\[/.test(text);
        var tex = text.replace(/^\\[\(\[]/, '').replace(/\\[\)\]]$/, '');
        try {
          window.katex.render(tex, span, { displayMode: display, throwOnError: false });
          span.setAttribute('data-rendered', '1');
        } catch (e) {
          // leaves the source in place
        }
      });
    }
  }

  function renderCode(node) {
    if (!shouldHighlight || !window.hljs) return;
    each(node, 'pre code', function (code) {
      if (window.hljs.highlightElement) window.hljs.highlightElement(code);
      else if (window.hljs.highlightBlock) window.hljs.highlightBlock(code);
    });
  }

  function linkWikiNames(node) {
    if (!shouldWikiLink || node.nodeType !== 1 || node.closest('a, code, pre')) return;
    var walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT, {
      acceptNode: function (t) {
        if (t.parentNode.closest('a, code, pre, script, style')) return NodeFilter.FILTER_REJECT;
        return /\[\[[^\[\]]+\]\]/.test(t.nodeValue) ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP;
      }
    });
    var texts = [];
    while (walker.nextNode()) texts.push(walker.currentNode);
    texts.forEach(function (t) {
      var parts = t.nodeValue.split(/\[\[([^\[\]]+)\]\]/);
      var frag = document.createDocumentFragment();
      for (var i = 0; i < parts.length; i++) {
        if (i % 2 === 0) {
          if (parts[i]) frag.appendChild(document.createTextNode(parts[i]));
        } else {
          var a = document.createElement('a');
          a.className = 'wikilink';
          a.href = encodeURI(parts[i].split('|')[0].trim());
          a.textContent = parts[i].split('|').pop().trim();
          frag.appendChild(a);
        }
      }
      t.parentNode.replaceChild(frag, t);
    });
  }

  function render(node) {
    if (!node.isConnected) return;
    linkWikiNames(node);
    renderMath(node);
    renderCode(node);
  }

  // The element nodes that show in the window, and the others. Nodes come in
  // document order, which the body's block flow lays out top to bottom: the
  // first one in view is found by halving, and the walk ends at the first one
  // below the window. All are measured before any renders, so the page lays out once.
  function byView(nodes) {
    var elements = nodes.filter(function (n) { return n.nodeType === 1; });
    var lo = 0, hi = elements.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (elements[mid].getBoundingClientRect().bottom < 0) lo = mid + 1; else hi = mid;
    }
    var shown = [], rest = elements.slice(0, lo), i = lo;
    for (; i < elements.length; i++) {
      var r = elements[i].getBoundingClientRect();
      if (r.top > window.innerHeight) break;
      (r.bottom >= 0 ? shown : rest).push(elements[i]);
    }
    return { shown: shown, rest: rest.concat(elements.slice(i)) };
  }

  function drainIdle(deadline) {
    while (idleQueue.length && (!deadline || deadline.timeRemaining() > 2)) render(idleQueue.shift());
    if (idleQueue.length) later();
  }
  function later() { window.requestIdleCallback(drainIdle, { timeout: 500 }); }

  function parse() {
    var nodes = inserted || Array.prototype.slice.call(body().childNodes);
    inserted = null;
    var split = byView(nodes), rest = split.rest;
    split.shown.forEach(render);
    if (rest.length) {
      var wasEmpty = idleQueue.length === 0;
      idleQueue = idleQueue.concat(rest);
      if (wasEmpty) later();
    }
  }

  // Scrolls to the place the fragment (percent-encoded, without its "#") names:
  // the element of that id or name, the top for none.
  function scrollToAnchor(fragment) {
    var id = fragment;
    try { id = decodeURIComponent(fragment); } catch (e) { }
    var target = id ? (document.getElementById(id) || document.getElementsByName(id)[0]) : null;
    if (target) target.scrollIntoView(true);
    else if (!id) window.scrollTo(0, 0);
  }

  // A link to a place in this document scrolls there. The page may have been
  // loaded under another address than its base (large pages are), so the
  // engine would take such a link for another document.
  document.addEventListener('click', function (event) {
    var a = event.target && event.target.closest ? event.target.closest('a[href^="#"]') : null;
    if (!a) return;
    event.preventDefault();
    scrollToAnchor(a.getAttribute('href').slice(1));
  });

  // A copy holds the selection as it reads: without the caret marker (an
  // invisible ".", which the engine would copy as a line of its own), and with
  // an empty line after each paragraph and heading, where the engine's own
  // text keeps a bare line break after a heading.
  document.addEventListener('copy', function (event) {
    var selection = window.getSelection();
    if (!event.clipboardData || !selection.rangeCount || selection.isCollapsed) return;
    var holder = document.createElement('div');
    for (var i = 0; i < selection.rangeCount; i++) {
      holder.appendChild(selection.getRangeAt(i).cloneContents());
    }
    each(holder, '#ZRNHTMLSCROLLPOINT', function (marker) { marker.remove(); });
    // Addresses as the page resolved them, so that the copy works elsewhere.
    each(holder, '[href], [src]', function (e) {
      if (typeof e.href === 'string' && e.hasAttribute('href')) e.setAttribute('href', e.href);
      if (typeof e.src === 'string' && e.hasAttribute('src')) e.setAttribute('src', e.src);
    });
    var html = holder.innerHTML;
    // The text is read from a laid-out copy (detached, it would have no line
    // breaks), headings made paragraphs so that an empty line follows them,
    // with the white-space of where the selection lies (code keeps its lines).
    var text = holder.cloneNode(true);
    each(text, 'h1, h2, h3, h4, h5, h6', function (heading) {
      var p = document.createElement('p');
      while (heading.firstChild) p.appendChild(heading.firstChild);
      heading.replaceWith(p);
    });
    var common = selection.getRangeAt(0).commonAncestorContainer;
    if (common.nodeType !== Node.ELEMENT_NODE) common = common.parentElement;
    text.style.cssText = 'position: fixed; left: -100000px; top: 0; white-space: ' +
        (common ? getComputedStyle(common).whiteSpace : 'normal') + ';';
    document.documentElement.appendChild(text);
    var plain = text.innerText;
    text.remove();
    event.clipboardData.setData('text/plain', plain);
    event.clipboardData.setData('text/html', html);
    event.preventDefault();
  });

  // The engine's print layout breaks after a heading as readily as anywhere
  // else (it ignores break-after: avoid). While it lays the page out for
  // printing, each run of headings is held in one unbreakable box together
  // with the room the block after it needs to start (about three of its
  // lines, or all of it when short or without text): the headings go to the
  // next page unless their block starts under them. An empty spacer with a
  // negative bottom margin makes the room, so nothing moves on the page. The
  // nodes go back where they were once the pages are made.
  var keptHeadings = [];
  function isHeading(n) { return !!n && n.nodeType === 1 && /^H[1-6]$/.test(n.tagName); }
  function releaseHeadings() {
    keptHeadings.forEach(function (box) {
      var parent = box.parentNode;
      box.removeChild(box.lastChild);
      while (box.firstChild) parent.insertBefore(box.firstChild, box);
      parent.removeChild(box);
    });
    keptHeadings = [];
  }
  // Measures first and moves after, then corrects: the page is laid out
  // twice whatever the number of headings.
  function keepHeadings() {
    releaseHeadings();
    if (!document.body) return;
    var runs = [];
    var headings = document.body.querySelectorAll('h1, h2, h3, h4, h5, h6');
    for (var i = 0; i < headings.length; i++) {
      var first = headings[i];
      if (isHeading(first.previousElementSibling)) continue;
      var display = getComputedStyle(first.parentNode).display;
      if (display !== 'block' && display !== 'list-item' && display !== 'flow-root') continue;
      var run = [first], next = first.nextElementSibling;
      while (isHeading(next)) { run.push(next); next = next.nextElementSibling; }
      if (!next) continue;
      var last = run[run.length - 1];
      var gap = next.getBoundingClientRect().top - last.getBoundingClientRect().bottom;
      var style = getComputedStyle(next);
      var line = parseFloat(style.lineHeight) || 1.2 * parseFloat(style.fontSize) || 20;
      var height = next.getBoundingClientRect().height;
      var room = next.textContent.trim() ? Math.min(height, 3 * line +
          (parseFloat(style.paddingTop) || 0) + (parseFloat(style.borderTopWidth) || 0)) : height;
      runs.push({headings: run, next: next, gap: gap, space: Math.max(0, gap + room)});
    }
    runs.forEach(function (r) {
      var box = document.createElement('div');
      box.style.cssText = 'display: block; break-inside: avoid; page-break-inside: avoid;' +
                          ' margin: 0; padding: 0; border: 0;';
      r.spacer = document.createElement('div');
      r.spacer.style.cssText = 'display: block; margin: 0 0 ' + -r.space + 'px; padding: 0;' +
                               ' border: 0; height: ' + r.space + 'px;';
      var last = r.headings[r.headings.length - 1], node = r.headings[0];
      node.parentNode.insertBefore(box, node);
      while (node) {  // the text between the headings too, to go back in order
        var after = node === last ? null : node.nextSibling;
        box.appendChild(node);
        node = after;
      }
      box.appendChild(r.spacer);
      keptHeadings.push(box);
    });
    runs.forEach(function (r) {
      r.moved = r.next.getBoundingClientRect().top -
                r.headings[r.headings.length - 1].getBoundingClientRect().bottom - r.gap;
    });
    runs.forEach(function (r) {
      if (r.moved) r.spacer.style.marginBottom = -r.space - r.moved + 'px';
    });
  }
  window.addEventListener('beforeprint', keepHeadings);
  window.addEventListener('afterprint', releaseHeadings);

  window.Preview = {
    view: { parse: parse },
    replaceBody: replaceBody,
    patch: patch,
    scrollToAnchor: scrollToAnchor
  };

  document.addEventListener('DOMContentLoaded', function () {
    addLibraryStyles();
    inserted = null;
    parse();
    framePainted(0);
  });
})();
