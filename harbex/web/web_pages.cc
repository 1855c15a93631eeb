/*
 * Builds the HTML and plain text of a purchase made without scripts, from strings and structs
 * handed in, keeping no state between calls. Each body function returns one step's markup, which
 * PageHtml wraps unescaped, so text from callers or the store must pass through Html before it
 * gets there. Small helpers make the repeated parts: fields, choices, error lines, the CSRF token
 * and the addresses under kPagesRoot. Forms post to the routes WebServer::Impl::AddPages
 * registers; the server keeps the choices in the session and passes them back in to fill the next
 * page. ReceiptText is the exception: it returns plain text, which ReceiptBody escapes for the
 * page.
 */
#include "harbex/web/web_pages.h"

#include <algorithm>
#include <string_view>

#include "harbex/text/html.h"

namespace harbex::web {
namespace {

// What the page shows for each field of the form: its label, a hint, and
// what helps the browser fill it in.
struct FieldLook {
  // Ties four things together: this table, FormFields(), the name of the posted parameter and the
  // key in FieldErrors. A key spelled differently in one of them loses its label, value or
  // message.
  const char* key;
  const char* label;
  // Plain text, escaped when shown. An empty string means no hint; null is not allowed, since
  // TextField reads the first character.
  const char* hint;
  // Goes into the input tag unescaped, so it must stay a literal with well-formed attributes;
  // empty adds nothing, and null is not allowed here either.
  const char* extra;  // attributes: autocomplete, inputmode
};

// The order here does not set the order on the page, which DraftBody and AuthorizeBody decide. The
// first entry is also what LookOf falls back to.
constexpr FieldLook kLooks[] = {
    {"company", "Company name (a business check only)", "",
     "autocomplete=\"organization\""},
    {"firstName", "First name, as it appears on your account", "",
     "autocomplete=\"given-name\""},
    {"lastName", "Last name, as it appears on your account", "",
     "autocomplete=\"family-name\""},
    {"jointFirstName", "Joint first name (a joint account only)", "", ""},
    {"jointLastName", "Joint last name (a joint account only)", "", ""},
    {"street", "Street address", "", "autocomplete=\"address-line1\""},
    {"city", "City", "", "autocomplete=\"address-level2\""},
    {"state", "State", "", "autocomplete=\"address-level1\""},
    {"zip", "Zip code", "",
     "inputmode=\"numeric\" autocomplete=\"postal-code\""},
    {"phone", "Daytime phone number (10 digits, no dashes)", "",
     "inputmode=\"numeric\" autocomplete=\"tel-national\""},
    {"checkNumber", "Check number that you will be using", "",
     "inputmode=\"numeric\""},
    {"routingNumber", "Routing number",
     "The Routing Number is located on the bottom of your check, between "
     "two symbols.",
     "inputmode=\"numeric\""},
    {"accountNumber", "Checking account number",
     "Your Checking Account number is located on the bottom of your check "
     "also.",
     ""},
    {"licenceNumber",
     "DL number, preceded by the 2 letter State abbreviation", "", ""},
    {"socialSecurityNumber", "Social Security Number", "",
     "inputmode=\"numeric\""},
};

// Searches the table by content, as a string_view compared with a C string compares characters,
// not pointers. The reference stays valid throughout, because the table is a constant of the file.
const FieldLook& LookOf(std::string_view key) {
  for (const FieldLook& look : kLooks) {
    if (key == look.key) return look;
  }
  // An unknown key gets the company's look instead of an error, so a mistyped key shows up as a
  // wrong label on the page.
  return kLooks[0];
}

// Finds the server's own rule entry for a key, from which TextField takes the width and the
// OrderForm member to show.
const FormField& FieldOf(std::string_view key) {
  for (const FormField& field : FormFields()) {
    if (key == field.key) return field;
  }
  // The same kind of fallback as in LookOf: an unknown key yields the first field, which requires
  // FormFields() never to be empty.
  return FormFields()[0];
}

// Only the value is escaped; the name goes in as it is and must be a literal.
std::string Hidden(const char* name, const std::string& value) {
  return std::string("<input type=\"hidden\" name=\"") + name +
         "\" value=\"" + Html(value) + "\">";
}

// Takes plain text and escapes it here, so a caller that escaped it beforehand would show entities
// to the reader. With an empty text the paragraph is still written, only without content.
std::string Error(const std::string& id, const std::string& text) {
  return "<p class=\"error\" id=\"" + id + "\" role=\"alert\">" + Html(text) +
         "</p>";
}

// One text field of the form, with its label, hint and message.
std::string TextField(const OrderForm& form, const FieldErrors& errors,
                      std::string_view key) {
  const FormField& field = FieldOf(key);
  const FieldLook& look = LookOf(key);
  const std::string k(key);
  auto fault = errors.find(k);
  // Remembered because the iterator may be read only when a fault was found; both uses below
  // depend on it.
  const bool bad = fault != errors.end();
  // Lists the ids of the paragraphs that describe the input. For routingNumber, which has a hint,
  // this gives "hint-routingNumber error-routingNumber"; for city, which has none, just
  // "error-city".
  std::string described = std::string(*look.hint != '\0' ? "hint-" + k + " " : "") +
                          "error-" + k;
  // The member pointer in the field's entry picks the value out of the form, so one function
  // serves every text field. The typed value is escaped because it comes back from the caller,
  // refused or not. The maxlength only restrains the browser; the server judges the posted value
  // itself.
  std::string out = "<div class=\"field\"><label for=\"" + k + "\">" +
                    Html(look.label) + "</label><input id=\"" + k +
                    "\" name=\"" + k + "\" maxlength=\"" +
                    std::to_string(field.width) + "\" value=\"" +
                    Html(form.*field.member) + "\" aria-describedby=\"" +
                    described + "\" aria-invalid=\"" +
                    (bad ? "true" : "false") + "\"" +
                    (*look.extra != '\0' ? " " + std::string(look.extra) : "") +
                    ">";
  if (*look.hint != '\0') {
    out += "<p class=\"hint\" id=\"hint-" + k + "\">" + Html(look.hint) + "</p>";
  }
  // Written even without a fault, so that the error id named in aria-describedby always exists on
  // the page.
  out += "<p class=\"error\" id=\"error-" + k + "\">" +
         (bad ? Html(fault->second) : "") + "</p></div>";
  return out;
}

// All the texts go in unescaped, so pass literals only. Radio buttons of one group share the name
// but need an id each.
std::string Choice(const char* type, const char* name, const char* value,
                   const char* id, bool checked, const char* label) {
  return std::string("<label class=\"choice\"><input type=\"") + type +
         "\" name=\"" + name + "\" value=\"" + value + "\" id=\"" + id + "\"" +
         (checked ? " checked" : "") + "> " + label + "</label>";
}

// The parameter name must stay "csrf": PageCaller reads that name and compares its value with the
// session's token.
std::string Csrf(const std::string& csrf) { return Hidden("csrf", csrf); }

// Action("items") gives "/shop/items". The step must match a path AddPages registers, or the form
// or link leads nowhere.
std::string Action(const char* step) {
  return std::string(kPagesRoot) + "/" + step;
}

// Returns a pointer into front.items, good only while that front lives unchanged, or null when no
// item has the number.
const StoreItem* ItemOf(const StoreFront& front, int number) {
  for (const StoreItem& item : front.items) {
    if (item.number == number) return &item;
  }
  return nullptr;
}

std::string Money(int64_t cents) { return "$" + CentsText(cents); }

// A text of several lines, each made safe (Html takes a line break for a
// control character).
std::string HtmlLines(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out += Html(std::string_view(text).substr(at, end - at)) + "\n";
    // Steps past the line break. For "a\nb" the starts are 0, 2 and 4, and 4 is past the size of
    // 3, so the loop ends. Empty lines in between survive, a final break adds no extra line, and
    // the result of a non-empty text ends with a break.
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string StoreName(const std::string& payee) {
  return payee.empty() ? "Vendoria" : payee;
}

// Gathers the receipt line by line and joins the lines at the end, each closed by a break. Nothing
// is escaped, because the same text is also served as a text file and sent in the JSON reply. The
// account is printed as given, so the caller must have masked it: Place turns 12345678 into
// ****5678.
std::string ReceiptText(const ReceiptFacts& r) {
  const OrderForm& f = r.form;
  std::vector<std::string> lines = {r.store, "Receipt of " + r.date, ""};
  if (f.business && !f.company.empty()) lines.push_back(f.company);
  lines.push_back(f.first_name + " " + f.last_name);
  // A business check ignores the joint flag, even when the form carries both.
  if (!f.business && f.joint) {
    lines.push_back(f.joint_first_name + " " + f.joint_last_name);
  }
  lines.push_back(f.street);
  lines.push_back(f.city + ", " + f.state + " " + f.zip);
  lines.push_back("");
  for (const StoreItem& item : r.items) {
    lines.push_back(std::to_string(item.number) + ". " + item.name + "  $" +
                    item.price);
  }
  lines.push_back("");
  lines.push_back("Total: $" + r.total);
  lines.push_back("Paid by check draft number " + f.check_number +
                  " from account " + r.account + " to " + r.payee + ".");
  lines.push_back("");
  // A pending notice takes the place of the level line, so the receipt does not announce a level
  // whose upgrade is still to be stored.
  if (!r.pending.empty()) {
    lines.push_back(r.pending);
  } else {
    lines.push_back("Your level is now " + std::to_string(r.level) +
                    (r.expiry.empty() ? "" : ", with an expiration date of " + r.expiry) +
                    ".");
  }
  // Follows the level or the pending notice rather than replacing it, since the order was placed
  // either way.
  if (!r.warning.empty()) {
    lines.push_back("");
    lines.push_back(r.warning);
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Escapes the title, store name and caller, but not the body, which must arrive as finished
// markup.
std::string PageHtml(const std::string& title, const std::string& store_name,
                     const std::string& caller, const std::string& csrf,
                     const std::string& body) {
  std::string who;
  // An empty token stands for no session: the caller's name is then ignored too. Logging out is a
  // form, not a link, because the server accepts it only as a post with the token.
  if (!csrf.empty()) {
    who = "<form method=\"post\" action=\"" + Action("logout") +
          "\" class=\"who\">" + Html(caller) + " " + Csrf(csrf) +
          "<button type=\"submit\" class=\"link\">Log out</button></form>";
  }
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, "
         "initial-scale=1\"><title>" +
         Html(title) + " - " + Html(store_name) +
         "</title><link rel=\"stylesheet\" href=\"/app.css\"></head><body>"
         "<header class=\"top\"><h1 id=\"title\">" +
         Html(store_name) + "</h1>" + who + "</header><main>" + body +
         "</main></body></html>\n";
}

// Both forms carry the same token in the field "form", which PageSignIn compares with the form
// cookie. Only the log-in form gets the name back after a refusal, and no password is ever filled
// in again. The lengths 35, 8 and 72 are literals here, apart from the server's constants, so a
// change there must be repeated here.
std::string LoginBody(const std::string& form_token, const std::string& name,
                      const std::string& login_error,
                      const std::string& signup_error) {
  return "<section class=\"step\" aria-labelledby=\"login-heading\"><h2 "
         "id=\"login-heading\">Log in</h2><form method=\"post\" action=\"" +
         Action("login") + "\">" + Hidden("form", form_token) +
         "<div class=\"field\"><label for=\"login-name\">Name</label><input "
         "id=\"login-name\" name=\"name\" autocomplete=\"username\" "
         "maxlength=\"35\" required value=\"" +
         Html(name) +
         "\"></div><div class=\"field\"><label "
         "for=\"login-password\">Password</label><input id=\"login-password\" "
         "name=\"password\" type=\"password\" autocomplete=\"current-password\" "
         "maxlength=\"72\" required></div>" +
         Error("login-error", login_error) +
         "<div class=\"actions\"><button type=\"submit\">Log in</button></div>"
         "</form></section><section class=\"step\" "
         "aria-labelledby=\"signup-heading\"><h2 id=\"signup-heading\">Sign up "
         "as a new caller</h2><form method=\"post\" action=\"" +
         Action("signup") + "\">" + Hidden("form", form_token) +
         "<div class=\"field\"><label for=\"signup-name\">Name</label><input "
         "id=\"signup-name\" name=\"name\" autocomplete=\"username\" "
         "maxlength=\"35\" required></div><div class=\"field\"><label "
         "for=\"signup-password\">Password (8 to 72 characters)</label><input "
         "id=\"signup-password\" name=\"password\" type=\"password\" "
         "autocomplete=\"new-password\" maxlength=\"72\" required></div><div "
         "class=\"field\"><label for=\"signup-again\">The password "
         "again</label><input id=\"signup-again\" name=\"again\" "
         "type=\"password\" autocomplete=\"new-password\" maxlength=\"72\" "
         "required></div>" +
         Error("signup-error", signup_error) +
         "<div class=\"actions\"><button type=\"submit\">Sign up</button></div>"
         "</form></section>";
}

std::string CatalogueBody(const StoreFront& front, const std::vector<int>& chosen,
                          const std::string& error, const std::string& csrf) {
  std::string items;
  bool text_only = false;
  for (const StoreItem& item : front.items) {
    const std::string n = std::to_string(item.number);
    const bool only_text = item.number > kGuiItems;
    text_only = text_only || only_text;
    // After a refusal `chosen` is what was just posted, otherwise what the session holds, so the
    // ticks survive both an error and a way back.
    const bool ticked =
        std::find(chosen.begin(), chosen.end(), item.number) != chosen.end();
    // An item above kGuiItems is shown but disabled, and a browser does not send a disabled box
    // even when it is ticked. JudgeOrder refuses such a number anyway if one is posted. The number
    // needs no escaping, being digits made here.
    items += "<li" + std::string(only_text ? " class=\"text-only\"" : "") +
             "><label><input type=\"checkbox\" name=\"item\" value=\"" + n +
             "\" id=\"item-" + n + "\"" + (ticked ? " checked" : "") +
             (only_text ? " disabled" : "") + "> <span class=\"name\">" + n +
             ". " + Html(item.name) +
             (only_text ? " <small>Sold in a text visit only</small>" : "") +
             "</span> <span class=\"price\">$" + Html(item.price) +
             "</span></label></li>";
  }
  // The note names items 17 and 18 literally, as the message in JudgeOrder does, so both must
  // follow a change of kGuiItems.
  return "<section class=\"step\" aria-labelledby=\"catalogue-heading\"><h2 "
         "id=\"catalogue-heading\">Catalogue</h2><p class=\"lead\">" +
         Html(front.start_text_1) + "</p><p>" + Html(front.start_text_2) +
         "</p><p class=\"info\">" + Html(front.info) +
         "</p><form method=\"post\" action=\"" + Action("items") + "\">" +
         Csrf(csrf) +
         "<fieldset><legend>Choose the items to buy</legend><ul id=\"items\" "
         "class=\"items\">" +
         items + "</ul></fieldset>" +
         (text_only ? "<p class=\"note\">Items 17 and 18 can be bought in a "
                      "text visit to the store only.</p>"
                    : "") +
         Error("items-error", error) +
         "<div class=\"actions\"><button type=\"submit\">Pay by check "
         "draft</button></div></form></section>";
}

std::string DraftBody(const OrderForm& form, const FieldErrors& errors,
                      const std::string& csrf) {
  std::string fields;
  // The order of the fields on the page. The licence and social security numbers are left out
  // because AuthorizeBody asks for them, and ReadDraft skips the same two, so posting the draft
  // does not wipe them.
  for (const char* key :
       {"company", "firstName", "lastName", "jointFirstName", "jointLastName",
        "street", "city", "state", "zip", "phone", "checkNumber",
        "routingNumber", "accountNumber"}) {
    fields += TextField(form, errors, key);
  }
  const bool faults = !errors.empty();
  // ReadDraft takes any kind other than "business" as personal, and counts "joint" as set by its
  // mere presence, whatever its value.
  return "<section class=\"step\" aria-labelledby=\"draft-heading\"><h2 "
         "id=\"draft-heading\">Check draft</h2><p class=\"lead\">Welcome to "
         "KCL Paywell Express(tm) by Kestrel Clearing Lines, Corp.</p><p "
         "class=\"warning\">ALL INFORMATION IS VERIFIED ONLINE BY KCL. CHECK "
         "FRAUD IS A FELONY PUNISHABLE BY LAW.</p><p>Please answer all "
         "questions completely and accurately.</p><form method=\"post\" "
         "action=\"" +
         Action("draft") + "\">" + Csrf(csrf) +
         "<fieldset><legend>Kind of check</legend>" +
         Choice("radio", "kind", "personal", "kind-personal", !form.business,
                "Personal check") +
         Choice("radio", "kind", "business", "kind-business", form.business,
                "Business check") +
         Choice("checkbox", "joint", "yes", "joint", form.joint,
                "This is a joint account (a personal check only)") +
         "</fieldset>" + fields +
         Error("draft-error", faults ? "Please correct the marked fields." : "") +
         "<div class=\"actions\"><button type=\"submit\">Continue</button> <a "
         "href=\"" +
         Action("catalogue") +
         "\">Back to the catalogue</a></div></form></section>";
}

std::string AuthorizeBody(const OrderForm& form, const FieldErrors& errors,
                          bool agree_missing, const std::string& csrf) {
  const bool faults = !errors.empty();
  // Both numbers can be typed whichever choice is marked, and the server reads any identity other
  // than "ssn" as the licence. The agreement box always starts empty, so it must be ticked at
  // every sending. A missing agreement is named before field faults, though AuthorizePage reports
  // it only once the fields have passed.
  return "<section class=\"step\" aria-labelledby=\"authorize-heading\"><h2 "
         "id=\"authorize-heading\">Authorization</h2><div "
         "class=\"statement\"><p>By supplying this system with either your "
         "Social Security Number or your Drivers License Number, you are "
         "securing this transaction, and agreeing/confirming that:</p><ol><li>"
         "You are at least 18 years of age;</li><li>This is your account "
         "and/or you are an authorized user of this account;</li><li>Under "
         "penalty of law, you have input your information fully, and "
         "accurately;</li><li>You are initiating, requesting, and authorizing "
         "your bank to honor this Draft, EFT, ACH or ATM transaction, as "
         "entered by you above, for the amount you have authorized;</li></ol>"
         "<p class=\"warning\">ANY FRADULENT TRANSACTIONS ARE REPORTED TO THE "
         "APPROPRIATE FEDERAL/STATE/LOCAL AUTHORITIES</p></div><form "
         "method=\"post\" action=\"" +
         Action("authorize") + "\">" + Csrf(csrf) +
         "<fieldset><legend>Secure the transaction with</legend>" +
         Choice("radio", "identity", "licence", "use-licence", form.use_licence,
                "Drivers License (the number below)") +
         Choice("radio", "identity", "ssn", "use-ssn", !form.use_licence,
                "Social Security (the number below)") +
         "</fieldset>" + TextField(form, errors, "licenceNumber") +
         TextField(form, errors, "socialSecurityNumber") +
         Choice("checkbox", "agree", "yes", "agree", false,
                "I agree to the statement above") +
         Error("authorize-error",
               agree_missing ? "Please agree to the statement to go on."
               : faults      ? "Please correct the marked fields."
                             : "") +
         "<div class=\"actions\"><button type=\"submit\">Continue</button> <a "
         "href=\"" +
         Action("draft") +
         "\">Back to the check draft</a></div></form></section>";
}

std::string ConfirmBody(const StoreFront& front, const std::vector<int>& chosen,
                        const OrderForm& form, const std::string& error,
                        const std::string& csrf) {
  std::string lines;
  int64_t cents = 0;
  // Adds whole cents rather than the price texts, so 2050 and 2000 make exactly 4050. A number the
  // store does not list is left out of both the lines and the total. When PageOrder has cleared
  // refused items, the list is empty and the sum is zero.
  for (int n : chosen) {
    const StoreItem* item = ItemOf(front, n);
    if (item == nullptr) continue;
    cents += item->cents;
    lines += "<li>" + Html(item->name) + " &mdash; $" + Html(item->price) +
             "</li>";
  }
  // The form sends nothing but the token: PageOrder takes the items and the draft from the
  // session, so what is ordered does not depend on fields of this page.
  return "<section class=\"step\" aria-labelledby=\"confirm-heading\"><h2 "
         "id=\"confirm-heading\">Confirm your order</h2><ul id=\"confirm-items\" "
         "class=\"lines\">" +
         lines + "</ul><p class=\"total\">Total: <span id=\"confirm-total\">" +
         Money(cents) + "</span></p><p>Paid by check draft number " +
         Html(form.check_number) + " to " + Html(front.payee) + ".</p>" +
         Error("confirm-error", error) + "<form method=\"post\" action=\"" +
         Action("order") + "\">" + Csrf(csrf) +
         "<div class=\"actions\"><button type=\"submit\">Place the "
         "order</button> <a href=\"" +
         Action("draft") + "\">Correct the check draft</a> <a href=\"" +
         Action("authorize") + "\">Back</a></div></form></section>";
}

// Expects the plain text of ReceiptText and escapes it line by line; the pre element keeps its
// breaks and double spaces. The link to the text file works from the copy PageOrder stores in the
// session before it shows this page.
std::string ReceiptBody(const std::string& receipt) {
  return "<p class=\"status\" role=\"status\">Thank you! Your order has been "
         "placed.</p><section class=\"step\" aria-labelledby=\"receipt-heading\">"
         "<h2 id=\"receipt-heading\">Receipt</h2><pre id=\"receipt\" "
         "class=\"receipt\">" +
         HtmlLines(receipt) + "</pre><p class=\"actions no-print\"><a href=\"" +
         Action("receipt.txt") + "\" download=\"receipt.txt\">Save as a text "
         "file</a> <a href=\"" +
         Action("catalogue") + "\">Back to the store</a></p></section>";
}

}  // namespace harbex::web
