// The storefront's pages for a browser that runs no script (a text
// browser, a browser with scripts turned off): every step of a purchase as
// a plain HTML form the server renders, from the log-in to the receipt.
// The page the script drives (assets/index.html) and these share the
// server's field rules, its CSRF check and its limits; only the way a step
// reaches the server differs. Everything here only builds text: the
// server (web_server.cc) keeps the caller's choices in the session.
#ifndef VENDORIA_HARBEX_WEB_WEB_PAGES_H_
#define VENDORIA_HARBEX_WEB_WEB_PAGES_H_

#include <string>
#include <vector>

#include "harbex/web/order_form.h"
#include "harbex/web/web_door.h"

namespace harbex::web {

// Where the pages live.
constexpr char kPagesRoot[] = "/shop";

// The facts a receipt names: the same text on the page, in the text file
// a caller saves and in the script's page.
struct ReceiptFacts {
  std::string store;  // the store's greeting (its first start text)
  std::string date;   // MM-DD-YY
  std::string payee;
  std::vector<StoreItem> items;
  std::string total;  // "40.50"
  OrderForm form;     // as the caller typed it (UTF-8)
  std::string account;  // the account number masked but its last four
  int level = 0;
  std::string expiry;
  std::string pending;  // the notice of an upgrade still to be stored
  std::string warning;
};
std::string ReceiptText(const ReceiptFacts& r);

// A whole page: the store's name in its title and heading, the caller's
// name and a log-out button once logged in (`csrf` then set).
std::string PageHtml(const std::string& title, const std::string& store_name,
                     const std::string& caller, const std::string& csrf,
                     const std::string& body);

// The log-in and sign-up forms. `form_token` protects them before any
// session exists; the errors (HTML-safe texts) stand over their form.
std::string LoginBody(const std::string& form_token, const std::string& name,
                      const std::string& login_error,
                      const std::string& signup_error);

// The catalogue with a check box per item (`chosen` ticked).
std::string CatalogueBody(const StoreFront& front, const std::vector<int>& chosen,
                          const std::string& error, const std::string& csrf);

// The check draft, filled with what the caller typed, a message at each
// refused field.
std::string DraftBody(const OrderForm& form, const FieldErrors& errors,
                      const std::string& csrf);

// The authorization statement and the identity number that secures it.
std::string AuthorizeBody(const OrderForm& form, const FieldErrors& errors,
                          bool agree_missing, const std::string& csrf);

// The order to confirm: items, total, check and payee, with the ways back
// to correct the draft.
std::string ConfirmBody(const StoreFront& front, const std::vector<int>& chosen,
                        const OrderForm& form, const std::string& error,
                        const std::string& csrf);

// The receipt to print or save.
std::string ReceiptBody(const std::string& receipt);

// The store's name for a page: the payee, else "Vendoria".
std::string StoreName(const std::string& payee);

}  // namespace harbex::web

#endif  // VENDORIA_HARBEX_WEB_WEB_PAGES_H_
