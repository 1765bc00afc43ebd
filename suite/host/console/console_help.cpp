// Help topics of the configuration pages, as the host's help service shows them on the
// console: 81 the General page (and the Connection control page), 29 the SSL page.
#include "console_pages.h"

namespace host {

// Looks the topic number up among two fixed articles and fills title and body only when it returns
// true; for any other number both strings stay as the caller passed them. The /help/ route in
// handle_session puts the body into the page as it is and adds a link back to the configuration
// behind it, so an article must be complete, well-formed HTML and must not contain text taken from
// a request.
bool help_topic(int topic, std::string &title, std::string &body) {
    // The number comes from the address: handle_session reads the text after /help/ with atoi, so
    // /help/81 gives 81, while /help/ or /help/abc gives 0 and matches no article. After a posted
    // form, sheet_post redirects to the same kind of address when a help topic above 0 was asked
    // for.
    if (topic == 81) {
        // The title goes to console_page separately from the article, so a change here needs the
        // same change in the h1 below.
        title = "General settings";
        // The raw string ends only at a closing parenthesis followed by HTML and a quote, so
        // quotes, apostrophes and parentheses in the text need no escaping. Characters special to
        // HTML still have to be written as entities, and line breaks become part of the page's
        // source. Ports, seconds and file names in the prose are plain text, not read from the
        // settings: when the behaviour they describe changes, the words must be changed here by
        // hand.
        body = R"HTML(<article class="help" id="help81"><h1>General settings</h1>
<p>These settings take effect in the running server as soon as you press OK; the server also
writes them to the <code>[CorvaneP]</code> section of <code>CORVANE.INI</code> at once, whether you
press OK or Cancel. Cancel only discards what you changed on the pages.</p>
<h2>General</h2><dl>
<dt>Listen on TCP port</dt><dd>The port on which POP3 clients connect, normally 110. The listener
takes a new port when it next opens its socket: disable and enable the server (Status page) or
restart it. Text that is not a number stores 0, which leaves the server without a port.</dd>
<dt>Timeout</dt><dd>How many seconds a client may stay silent before the server closes its
session. RFC 1939 asks for at least 600 seconds of patience with idle clients; busy servers often
use less.</dd>
<dt>IP Interface to use</dt><dd>The local address to listen on, in dotted form
(<code>192.0.2.10</code>) or as an IPv6 address (<code>2001:db8::10</code>). Leave it empty to
listen on every address of the machine, IPv4 and IPv6. Enter one only
when the machine has several addresses and POP3 must be offered on one of them; an address the
machine does not have leaves the server unable to listen. The field is stored only when you
change it.</dd>
<dt>Enable 'Daylight Savings-proof' message IDs</dt><dd>The unique ID of a message (UIDL) holds a
key the server takes from the message file. With this option the key comes from the message's own
<code>Date:</code> header instead, so a clock or daylight-saving change on the server cannot change
the IDs and make clients download every message again. Changing the option itself changes the IDs
once.</dd>
<dt>Refuse access when no password is defined</dt><dd>A user whose account has no password can
otherwise log in with an empty one. Check this to refuse such logins.</dd></dl>
<h2>Global POP3 Profile Settings</h2>
<p>These five choices are the profile for every user; they are also written to the global
<code>POP3.PRO</code> in the base directory. A user's own <code>POP3.PRO</code> in the maildrop
overrides them line by line.</p><dl>
<dt>Mark successfully-retrieved mail as 'Read'</dt><dd>A message that a client has retrieved in
full is marked read when the session ends with QUIT.</dd>
<dt>Offer only unread mail to connected clients</dt><dd>Messages already marked read are not
listed, so clients see only new mail.</dd>
<dt>Manufacture unix-style 'status' headers</dt><dd>Adds a <code>Status: R</code> header to
messages that are already marked read as they are sent, as Unix mail readers expect.</dd>
<dt>Ignore POP3 delete commands</dt><dd>DELE is answered but nothing is ever deleted: mail stays in
the maildrop for other readers.</dd>
<dt>POP3 deletions survive broken connections</dt><dd>Normally deletions happen only when the
client ends the session with QUIT. With this option, messages marked for deletion are deleted even
when the connection breaks.</dd></dl>
<h2>Logging</h2><dl>
<dt>General logging</dt><dd>The file that receives the server's messages, for example
<code>base:CORVANEP.LOG</code>; empty for none.</dd>
<dt>Session logging</dt><dd>The directory in which every session writes its own log of commands and
replies (passwords are shown as <code>****</code>), for example <code>base:LOGS</code>.</dd>
<dt>Enable session logging</dt><dd>Session logs are written only while this is checked. They grow
quickly on a busy server.</dd></dl>
<h2>Connection control</h2>
<p>The connection control list admits or refuses clients by address range. Each entry allows or
refuses a range; an allowing entry may also permit plaintext logins when SSL would otherwise be
required, and may exempt the range from the short-term blacklist. The alias file maps login names
to local user names, one <code>login = user</code> line each.</p>
<dl><dt>Which entry decides</dt><dd>An entry for a single address always wins; otherwise the
narrowest range that holds the address decides (the first of equal ones). An address that no entry
covers is allowed.</dd>
<dt>Add restriction, Change selection, Remove selection</dt><dd>Edit the list on the page; a double
click or Enter on a row changes it too. Leave the "to" field empty for a single address. An IPv6 entry takes IPv6 addresses in both
fields, or a prefix such as <code>2001:db8::/32</code> in the "from" field alone; IPv4 entries
decide for IPv4 clients and IPv6 entries for IPv6 clients. A range
may be entered either way round; the server puts it in order. Nothing reaches the server before
OK: then the whole list replaces the server's list at once, for every new connection.</dd>
<dt>Edit... (the login alias file)</dt><dd>Opens the file named in the field in the editor (an
empty one when the file does not exist yet). Save writes it; the next login uses it.</dd></dl>
</article>)HTML";
        // True makes the route answer 200 with both strings; without this return, control would
        // reach the final false and the page would be a 404.
        return true;
    }
    // A further topic takes another block like this one, with its own number and a return inside
    // it; the article's id repeats the number (help29 for 29).
    if (topic == 29) {
        // The page's title is shorter than the article's own heading, which says SSL/TLS settings;
        // each is set in its own place.
        title = "SSL settings";
        // The certificate advice describes one file with two parts in a fixed order, the
        // certificate first and the private key after it, and gives the same order for a
        // certificate that an authority returns. Keep the two passages in step.
        body = R"HTML(<article class="help" id="help29"><h1>SSL/TLS settings</h1>
<h2>SSL/TLS support</h2><dl>
<dt>Enable support for SSL/TLS secure connections</dt><dd>Clients may then secure a plain
connection with the STLS command (RFC 2595) before they log in. A certificate (below) is needed; the
server offers TLS 1.2 or later.</dd>
<dt>Disable plaintext logins for non-SSL connections</dt><dd>Refuses USER/PASS and APOP on
connections that have not been secured, so that passwords never cross the network in clear.
Entries of the connection control list may allow plaintext logins for trusted ranges. Only
available while SSL/TLS support is enabled.</dd></dl>
<h2>Support for deprecated direct-connect SSL</h2><dl>
<dt>Enabled</dt><dd>Also listens on a second port on which clients speak TLS from the first byte
(POP3S). Changing this needs a restart of the server.</dd>
<dt>Port</dt><dd>The direct-TLS port; 995 is the usual one and is shown when none is set.</dd>
<dt>Interface</dt><dd>The local address for the direct-TLS port; empty for every address. Stored
only when you change it.</dd></dl>
<h2>Server's SSL certificate file</h2>
<p>The PEM file that holds the server's certificate followed by its private key. Choose it with
<em>Browse...</em>: the chosen file is stored at once, even if you then press Cancel. Typing a name into
the field does not change the setting. Keep the file readable by the server's user only.</p>
<h2>Certificate creation and management</h2>
<p><em>Create...</em> makes a self-signed certificate and its key for the server name you give (the
host's name by default) and writes them to one file with mode 0600. Clients warn about
self-signed certificates until their users accept it; for public use, get a certificate from a
certification authority: <em>Create request</em> in the same dialog writes a new private key (mode
0600) to the file you name and a certificate request (<code>.csr</code>) beside it. Send the request to
the authority, put the certificate it returns in front of the key in that file, and choose the file
with Browse.</p></article>)HTML";
        return true;
    }
    // Reached for unknown numbers, 0 and negative ones included; the route turns it into a 404
    // page saying there is no such topic.
    return false;
}

} // namespace host
