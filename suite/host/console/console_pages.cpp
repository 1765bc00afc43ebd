// The console's pages, style sheet and script.
#include "console_pages.h"

#include "wkui_console.h"

namespace host {
namespace {

using wkui::html_escape;

// Builds the hidden csrf field that the logout, state and configure forms post back with their
// other fields. The caller picks the token, so each form must get the member of PageForms meant
// for it. Escaping keeps a quote or angle bracket in the token from ending the value attribute
// early.
std::string hidden_token(const std::string &token) {
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + html_escape(token) + "\">";
}

} // namespace

// Wraps a page body in the shared frame: head, brand header, optional navigation, main area and
// script. The title is escaped here, but the body goes in as markup unchanged, so whoever builds
// it must already have escaped any text it holds. The style sheet and script are named by local
// paths, whose contents come from console_css and console_js.
std::string console_page(const std::string &title, const std::string &body, const PageForms *forms) {
    std::string html = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width\">"
                       "<title>" + html_escape(title) + " - Corvane console</title>"
                       "<link rel=\"stylesheet\" href=\"/console.css\"></head><body>"
                       "<header><span class=\"brand\">Corvane console</span>";
    // A null pointer means a page without a login: it gets the brand but no links and no logout
    // form, because there are no tokens to put in one.
    if (forms) {
        // The two destinations are plain links, while logging out is a POST form, so that it can
        // carry its own anti-forgery token as every POST must.
        html += "<nav><a href=\"/\">Status</a> <a href=\"/sheet\">Configuration</a>"
                "<form method=\"post\" action=\"/logout\" class=\"inline\">" + hidden_token(forms->logout_token) +
                "<button type=\"submit\">Log out</button></form></nav>";
    }
    // The script tag comes after the main area because the script looks up forms, rows and the
    // status section as soon as it runs. Placed in the head as it stands, it would find none of
    // them and attach no handlers.
    html += "</header><main>" + body + "</main><script src=\"/console.js\"></script></body></html>";
    return html;
}

// Builds only the skeleton of the status page. The values shown as "..." and the empty lists and
// tables are filled in by the script's show function, which finds them by id. Renaming an id here
// without changing the script makes show throw at that element, and the values after it stay
// unfilled.
std::string status_body(const PageForms &forms, const std::string &notice) {
    // The section's id is what tells the script that this is the status page. Its data-live
    // attribute starts as "no", turns to "yes" after a complete update and goes back to "no" when
    // a fetch or an update fails.
    std::string html = "<section id=\"status\" data-live=\"no\"><h1 id=\"console-title\">Corvane POP3 Server</h1>";
    // The notice is plain text and is escaped here; an empty one leaves out the whole paragraph,
    // not just its text.
    if (!notice.empty())
        html += "<p class=\"notice\" role=\"alert\">" + html_escape(notice) + "</p>";
    // The not-served list must be written with nothing between its tags, not even a space: the
    // style sheet hides it through the :empty selector, which whitespace text can defeat.
    html += "<p class=\"state\">Server: <strong id=\"state-word\">...</strong> <code id=\"state-hex\"></code>"
            " &middot; console status <span id=\"console-status\">...</span>"
            " &middot; configuration sheet <span id=\"sheet-state\">...</span></p>"
            "<ul id=\"not-served\" class=\"not-served\" role=\"alert\"></ul>";
    // One form and one token serve all four state buttons. The browser sends the name and value
    // only of the button pressed, so the handler receives a single action, such as action=pause.
    html += "<form method=\"post\" action=\"/state\" class=\"inline\">" + hidden_token(forms.state_token);
    // The label is the action with its first letter raised: for "pause", 'p' - 'a' + 'A' gives
    // 'P', and action + 1 points at "ause", making "Pause". The arithmetic holds only for words
    // that begin with a lower-case ASCII letter.
    for (const char *action : {"pause", "resume", "enable", "disable"})
        html += std::string("<button type=\"submit\" name=\"action\" value=\"") + action + "\">" +
                static_cast<char>(action[0] - 'a' + 'A') + (action + 1) + "</button>";
    // Opening the configuration sheet is a separate form with a separate token, so the token for
    // state changes is not the one sent here.
    html += "</form><form method=\"post\" action=\"/configure\" class=\"inline\">" +
            hidden_token(forms.configure_token) +
            "<button type=\"submit\" accesskey=\"c\"><u>C</u>onfigure...</button></form>";
    // The three headings must stay in the order in which the script builds a row: id, label,
    // value. Each update replaces all the rows of the body.
    html += "<h2>Statistics</h2><table class=\"stats\"><thead><tr><th>Id</th><th>Counter</th><th>Value</th></tr>"
            "</thead><tbody id=\"stats-rows\"></tbody></table>";
    // The four headings follow the script's order too: session, user, address, since.
    html += "<h2>Sessions</h2><table class=\"sessions\"><thead><tr><th>Session</th><th>User</th><th>Address</th>"
            "<th>Since</th></tr></thead><tbody id=\"session-rows\"></tbody></table>";
    // Unlike the tables, this list is added to: each update appends the new lines with their own
    // numbers as list values, then drops the oldest until 300 remain.
    html += "<h2>Console</h2><ol id=\"console-lines\" class=\"console\"></ol></section>";
    return html;
}

// Holds the whole style sheet as one raw string, so quotes and backslashes, such as the \26A0
// escape, reach the browser as written. Its selectors rely on class names and ids that the page
// builders emit; the banner's "refused" and "warning" classes, for example, come from
// SheetReport::banner.
const char *console_css() {
    // Order matters in this text. The narrow-window block overrides earlier rules of equal
    // specificity, such as the 11rem label width, so it must stay below them. The default-action
    // class moves its element off the screen instead of using display: none, which keeps it
    // rendered.
    return R"CSS(
:root { font-family: system-ui, sans-serif; font-size: 15px; color: #1b1f24; background: #f3f4f6; }
body { margin: 0; }
header { display: flex; align-items: center; justify-content: space-between;
         background: #1f3b57; color: #fff; padding: .5rem 1rem; }
header a { color: #fff; margin-right: 1rem; }
header .brand { font-weight: 600; }
main { max-width: 60rem; margin: 1rem auto; background: #fff; padding: 1rem 1.5rem;
       border-radius: 6px; box-shadow: 0 1px 3px #0002; }
form.inline { display: inline; }
button { font: inherit; padding: .25rem .8rem; margin: .15rem; }
h1.caption { font-size: 1.2rem; margin: 0 0 .5rem; }
nav.tabs { display: flex; border-bottom: 1px solid #888; margin-bottom: .6rem; }
nav.tabs button { margin: 0 .2rem -1px 0; border: 1px solid #888; border-bottom: none;
                  background: #e4e6ea; border-radius: 4px 4px 0 0; }
nav.tabs button.current { background: #fff; font-weight: 600; }
fieldset { border: 1px solid #b8bcc4; margin: .5rem 0; padding: .3rem .8rem .6rem; }
legend { padding: 0 .3rem; }
.row { display: flex; align-items: center; gap: .5rem; margin: .3rem 0; flex-wrap: wrap; }
.row label { min-width: 11rem; }
.row.choice label { min-width: 0; }
.row input[type=text] { flex: 1; min-width: 12rem; font: inherit; padding: .15rem .3rem; }
.off { color: #999; }
p.note { margin: .3rem 0; color: #444; }
.sheet-buttons { display: flex; justify-content: flex-end; margin-top: .8rem; }
.default-action { position: absolute; left: -9999px; width: 1px; height: 1px; overflow: hidden; }
.notice { background: #fff4d6; border: 1px solid #e0b84a; padding: .4rem .6rem; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; border-bottom: 1px solid #ddd; padding: .2rem .4rem; }
td:last-child { text-align: right; }
ol.console { font-family: ui-monospace, monospace; font-size: .85rem; max-height: 18rem; overflow: auto;
             background: #111; color: #ddd; padding: .5rem 2.5rem; }
ul.files { list-style: none; padding: 0; max-height: 20rem; overflow: auto; border: 1px solid #ccc; }
ul.files button { border: none; background: none; text-align: left; width: 100%; margin: 0; }
ul.files button.dir { font-weight: 600; }
.list { border: 1px solid #888; display: inline-block; margin: .3rem 0; background: #fff; }
.list-rows { display: flex; flex-direction: column; min-height: 8rem; max-height: 20rem; overflow-y: auto; }
.list-header svg, .list-row svg { display: block; }
.list-row { padding: 0; margin: 0; border: none; background: none; cursor: default; }
.list-row:focus-visible { outline: 2px solid #0a5fb4; outline-offset: -2px; }
textarea { font-family: ui-monospace, monospace; width: 100%; box-sizing: border-box; }
ul.files button:hover { background: #e8eefc; }
article.help h2 { font-size: 1.05rem; margin-top: 1.2rem; }
article.help dt { font-weight: 600; margin-top: .6rem; }
.refusal { flex-basis: 100%; color: #a01010; font-weight: 600; }
.refusal::before { content: "\26A0  "; }
input[aria-invalid=true] { border: 2px solid #a01010; }
.banner { border: 1px solid #7a9cc6; background: #eef4fb; padding: .4rem .8rem; margin: 0 0 .8rem; }
.banner h2 { font-size: 1rem; margin: .2rem 0; }
.banner ul { margin: .2rem 0; padding-left: 1.2rem; }
.banner li.refused { color: #a01010; }
.banner li.warning { color: #7a5200; }
ul.not-served { color: #a01010; margin: .2rem 0; }
ul.not-served:empty { display: none; }
.list { max-width: 100%; }
.list svg { max-width: 100%; height: auto; }
/* A narrow window (480 pixels): nothing wider than the window. */
@media (max-width: 40rem) {
  header { flex-wrap: wrap; padding: .4rem .5rem; }
  main { margin: .4rem; padding: .6rem .6rem; }
  .row label { min-width: 0; flex-basis: 100%; }
  .row input[type=text] { min-width: 0; width: 100%; }
  nav.tabs { flex-wrap: wrap; }
  fieldset { padding: .3rem .4rem .5rem; }
  td, th { overflow-wrap: anywhere; }
  ol.console { padding: .5rem 1.5rem; }
}
main, fieldset, p, li, label, code, td { overflow-wrap: anywhere; }
)CSS";
}

// Returns one script that serves every page. The first part attaches handlers to whatever sheet or
// dialog controls the page has and does nothing where there are none. The part after the lookup of
// the status section runs only on the status page. There refresh asks for lines after the last
// number seen, show writes the answer as text, and the next request is scheduled one second after
// the previous one has ended, whether it succeeded or failed, so requests do not overlap.
const char *console_js() {
    // Calling form.submit() sends no button's name and value, so the script first adds a hidden
    // action field; a control with data-click 5 sends action=click5. On a list row, a first click
    // waits 300 ms before selecting; a second click within that time cancels the timer and sends
    // the row's open action instead. A click with detail 0 comes from the keyboard and is left to
    // the browser's own submit. Enter is handled on keydown with its default prevented, so it
    // opens the row without also selecting it.
    return R"JS('use strict';
(function () {
  // Checks and radios of a sheet or dialog report their clicks at once, as on the platform.
  document.querySelectorAll('form.wkui [data-click]').forEach(function (input) {
    input.addEventListener('change', function () {
      var action = document.createElement('input');
      action.type = 'hidden';
      action.name = 'action';
      action.value = 'click' + input.dataset.click;
      input.form.appendChild(action);
      input.form.submit();
    });
  });
  document.querySelectorAll('form.wkui [data-refresh]').forEach(function (el) {
    el.addEventListener('change', function () { el.form.submit(); });
  });

  // Owner-drawn lists: a click selects (the row's own submit, held back a moment: the page the
  // first click of a double click loads would take the second), a double click or Enter
  // activates, the arrow keys move between rows.
  function submitAction(form, value) {
    var action = document.createElement('input');
    action.type = 'hidden';
    action.name = 'action';
    action.value = value;
    form.appendChild(action);
    form.submit();
  }
  document.querySelectorAll('form.wkui .list-row').forEach(function (row) {
    var pending = null;
    row.addEventListener('click', function (e) {
      if (e.detail < 1) return; // the keyboard's Space: selects at once
      e.preventDefault();
      clearTimeout(pending);
      if (e.detail >= 2) { submitAction(row.form, row.dataset.open); return; }
      pending = setTimeout(function () { submitAction(row.form, row.value); }, 300);
    });
    row.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') {
        e.preventDefault();
        submitAction(row.form, row.dataset.open);
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        var next = e.key === 'ArrowDown' ? row.nextElementSibling : row.previousElementSibling;
        if (next) {
          e.preventDefault();
          row.tabIndex = -1;
          next.tabIndex = 0;
          next.focus();
        }
      }
    });
  });

  // Escape means Cancel: the sheet's, a dialog's or the file chooser's.
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'Escape' || e.defaultPrevented) return;
    var form = document.querySelector('form.wkui');
    var cancel = form && form.querySelector('[data-escape]');
    if (!cancel) return;
    e.preventDefault();
    submitAction(form, cancel.dataset.escape);
  });

  // A text editor's Cut, Copy and Paste act on its text area in the browser.
  document.querySelectorAll('form.wkui [data-edit]').forEach(function (button) {
    button.addEventListener('click', function (e) {
      e.preventDefault();
      var area = button.form.querySelector('textarea');
      if (!area) return;
      area.focus();
      var kind = button.dataset.edit;
      if (kind !== 'paste') { document.execCommand(kind); return; }
      if (navigator.clipboard && navigator.clipboard.readText) {
        navigator.clipboard.readText().then(function (text) {
          area.setRangeText(text, area.selectionStart, area.selectionEnd, 'end');
        }).catch(function () { document.execCommand('paste'); });
      } else {
        document.execCommand('paste');
      }
    });
  });

  // The status page: live values without reloading.
  var status = document.getElementById('status');
  if (!status) return;
  var lastLine = 0;
  function row(cells) {
    var tr = document.createElement('tr');
    cells.forEach(function (text) {
      var td = document.createElement('td');
      td.textContent = String(text);
      tr.appendChild(td);
    });
    return tr;
  }
  function show(s) {
    document.getElementById('state-word').textContent = s.state;
    document.getElementById('state-hex').textContent = s.word;
    document.getElementById('sheet-state').textContent = s.sheet ? 'open' : 'closed';
    document.getElementById('console-status').textContent = s.status;
    var unserved = document.getElementById('not-served');
    unserved.replaceChildren.apply(unserved, (s.not_served || []).map(function (text) {
      var li = document.createElement('li');
      li.textContent = 'Not served: ' + text;
      return li;
    }));
    if (s.title) document.getElementById('console-title').textContent = s.title;
    var stats = document.getElementById('stats-rows');
    stats.replaceChildren.apply(stats, s.statistics.map(function (x) {
      var tr = row([x.id, x.label, x.value]);
      tr.dataset.id = x.id;
      return tr;
    }));
    var sessions = document.getElementById('session-rows');
    sessions.replaceChildren.apply(sessions, s.sessions.map(function (x) {
      return row([x.session, x.user, x.address, x.since]);
    }));
    var lines = document.getElementById('console-lines');
    s.lines.forEach(function (l) {
      var li = document.createElement('li');
      li.value = l.number;
      li.textContent = l.tag + ' ' + l.text;
      lines.appendChild(li);
      lastLine = l.number;
    });
    while (lines.children.length > 300) lines.removeChild(lines.firstChild);
    status.dataset.live = 'yes';
  }
  function refresh() {
    fetch('/api/status?after=' + lastLine, { credentials: 'same-origin', cache: 'no-store' })
      .then(function (r) { if (!r.ok) throw new Error('status ' + r.status); return r.json(); })
      .then(show)
      .catch(function () { status.dataset.live = 'no'; })
      .finally(function () { setTimeout(refresh, 1000); });
  }
  refresh();
})();
)JS";
}

} // namespace host
