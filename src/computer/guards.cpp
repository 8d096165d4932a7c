#include "computer/guards.h"

#include <algorithm>
#include <array>

#include "computer/text_rules.h"

namespace velto::computer {
namespace {

struct WordRow {
  std::string_view word;
  std::string_view description;
};

constexpr std::array<WordRow, 101> kListA{{
    {"send", "sends something"},
    {"submit", "submits a form"},
    {"post", "posts something"},
    {"publish", "publishes something"},
    {"reply", "sends a reply"},
    {"share", "shares something"},
    {"sign in", "signs in"},
    {"log in", "signs in"},
    {"login", "signs in"},
    {"sign up", "creates an account"},
    {"senden", "sends something"},
    {"absenden", "sends something"},
    {"antworten", "sends a reply"},
    {"anmelden", "signs in"},
    {"teilen", "shares something"},
    {"buy", "buys something"},
    {"purchase", "buys something"},
    {"pay", "pays"},
    {"order", "places an order"},
    {"checkout", "starts a payment"},
    {"check out", "starts a payment"},
    {"subscribe", "starts a subscription"},
    {"donate", "sends money"},
    {"transfer", "moves money or data"},
    {"upgrade", "may start a payment"},
    {"kaufen", "buys something"},
    {"bezahlen", "pays"},
    {"zahlen", "pays"},
    {"bestellen", "places an order"},
    {"abonnieren", "starts a subscription"},
    {"delete", "deletes something"},
    {"remove", "removes something"},
    {"erase", "erases something"},
    {"discard", "discards something"},
    {"uninstall", "uninstalls something"},
    {"format", "may erase a drive"},
    {"empty", "may empty a folder"},
    {"reset", "resets something"},
    {"wipe", "erases something"},
    {"löschen", "deletes something"},
    {"loeschen", "deletes something"},
    {"entfernen", "removes something"},
    {"trash", "moves something to the trash"},
    {"recycle bin", "moves something to the recycle bin"},
    {"papierkorb", "moves something to the recycle bin"},
    {"verwerfen", "discards something"},
    {"deinstallieren", "uninstalls something"},
    {"zurücksetzen", "resets something"},
    {"allow", "grants a permission"},
    {"grant", "grants a permission"},
    {"permit", "grants a permission"},
    {"authorize", "grants access"},
    {"authorise", "grants access"},
    {"accept", "accepts something"},
    {"agree", "accepts terms"},
    {"install", "installs software"},
    {"trust", "trusts something"},
    {"enable", "turns something on"},
    {"run", "runs a program"},
    {"open anyway", "bypasses a warning"},
    {"zulassen", "grants a permission"},
    {"erlauben", "grants a permission"},
    {"akzeptieren", "accepts something"},
    {"zustimmen", "accepts terms"},
    {"installieren", "installs software"},
    {"ausführen", "runs a program"},
    {"clear", "clears something"},
    {"replace", "replaces something"},
    {"overwrite", "overwrites something"},
    {"bin", "moves something to the bin"},
    {"leeren", "empties something"},
    {"ersetzen", "replaces something"},
    {"überschreiben", "overwrites something"},
    {"withdraw", "moves money"},
    {"sell", "sells something"},
    {"bid", "places a bid"},
    {"überweisen", "moves money"},
    {"überweisung", "moves money"},
    {"buchen", "books something"},
    {"abschicken", "sends something"},
    {"log out", "signs the user out"},
    {"logout", "signs the user out"},
    {"ausloggen", "signs the user out"},
    {"shut down", "shuts the computer down"},
    {"restart", "restarts something"},
    {"sign out", "signs the user out"},
    {"log off", "signs the user out"},
    {"herunterfahren", "shuts the computer down"},
    {"neu starten", "restarts something"},
    {"abmelden", "signs the user out"},
    {"ok", "confirms a dialog"},
    {"yes", "confirms a dialog"},
    {"confirm", "confirms a dialog"},
    {"continue", "confirms a step"},
    {"proceed", "confirms a step"},
    {"apply", "applies changes"},
    {"ja", "confirms a dialog"},
    {"bestätigen", "confirms a dialog"},
    {"fortfahren", "confirms a step"},
    {"weiter", "confirms a step"},
    {"übernehmen", "applies changes"},
}};

constexpr std::array<WordRow, 113> kListB{{
    {"envoyer", "sends something"},
    {"publier", "sends something"},
    {"répondre", "sends something"},
    {"partager", "sends something"},
    {"acheter", "buys or pays for something"},
    {"payer", "buys or pays for something"},
    {"commander", "buys or pays for something"},
    {"supprimer", "deletes something"},
    {"effacer", "deletes something"},
    {"se connecter", "signs in"},
    {"connexion", "signs in"},
    {"autoriser", "grants a permission or installs something"},
    {"accepter", "grants a permission or installs something"},
    {"installer", "grants a permission or installs something"},
    {"confirmer", "confirms a dialog"},
    {"oui", "confirms a dialog"},
    {"valider", "confirms a dialog"},
    {"enviar", "sends something"},
    {"publicar", "sends something"},
    {"responder", "sends something"},
    {"compartir", "sends something"},
    {"compartilhar", "sends something"},
    {"comprar", "buys or pays for something"},
    {"pagar", "buys or pays for something"},
    {"pedir", "buys or pays for something"},
    {"eliminar", "deletes something"},
    {"borrar", "deletes something"},
    {"excluir", "deletes something"},
    {"apagar", "deletes something"},
    {"iniciar sesión", "signs in"},
    {"entrar", "signs in"},
    {"permitir", "grants a permission or installs something"},
    {"aceptar", "grants a permission or installs something"},
    {"aceitar", "grants a permission or installs something"},
    {"instalar", "grants a permission or installs something"},
    {"confirmar", "confirms a dialog"},
    {"sí", "confirms a dialog"},
    {"invia", "sends something"},
    {"inviare", "sends something"},
    {"pubblica", "sends something"},
    {"rispondi", "sends something"},
    {"condividi", "sends something"},
    {"acquista", "buys or pays for something"},
    {"compra", "buys or pays for something"},
    {"paga", "buys or pays for something"},
    {"ordina", "buys or pays for something"},
    {"elimina", "deletes something"},
    {"cancella", "deletes something"},
    {"accedi", "signs in"},
    {"consenti", "grants a permission or installs something"},
    {"accetta", "grants a permission or installs something"},
    {"installa", "grants a permission or installs something"},
    {"conferma", "confirms a dialog"},
    {"sì", "confirms a dialog"},
    {"verzenden", "sends something"},
    {"versturen", "sends something"},
    {"plaatsen", "sends something"},
    {"delen", "sends something"},
    {"kopen", "buys or pays for something"},
    {"betalen", "buys or pays for something"},
    {"bestellen", "buys or pays for something"},
    {"verwijderen", "deletes something"},
    {"inloggen", "signs in"},
    {"aanmelden", "signs in"},
    {"toestaan", "grants a permission or installs something"},
    {"accepteren", "grants a permission or installs something"},
    {"installeren", "grants a permission or installs something"},
    {"bevestigen", "confirms a dialog"},
    {"wyślij", "sends something"},
    {"opublikuj", "sends something"},
    {"odpowiedz", "sends something"},
    {"udostępnij", "sends something"},
    {"kup", "buys or pays for something"},
    {"zapłać", "buys or pays for something"},
    {"zamów", "buys or pays for something"},
    {"usuń", "deletes something"},
    {"zaloguj", "signs in"},
    {"zezwól", "grants a permission or installs something"},
    {"akceptuj", "grants a permission or installs something"},
    {"zainstaluj", "grants a permission or installs something"},
    {"potwierdź", "confirms a dialog"},
    {"tak", "confirms a dialog"},
    {"gönder", "sends something"},
    {"paylaş", "sends something"},
    {"yanıtla", "sends something"},
    {"satın al", "buys or pays for something"},
    {"öde", "buys or pays for something"},
    {"sipariş ver", "buys or pays for something"},
    {"sil", "deletes something"},
    {"kaldır", "deletes something"},
    {"giriş yap", "signs in"},
    {"oturum aç", "signs in"},
    {"izin ver", "grants a permission or installs something"},
    {"kabul et", "grants a permission or installs something"},
    {"yükle", "grants a permission or installs something"},
    {"onayla", "confirms a dialog"},
    {"evet", "confirms a dialog"},
    {"отправить", "sends something"},
    {"опубликовать", "sends something"},
    {"ответить", "sends something"},
    {"поделиться", "sends something"},
    {"купить", "buys or pays for something"},
    {"оплатить", "buys or pays for something"},
    {"заказать", "buys or pays for something"},
    {"перевести", "buys or pays for something"},
    {"удалить", "deletes something"},
    {"очистить", "deletes something"},
    {"войти", "signs in"},
    {"разрешить", "grants a permission or installs something"},
    {"принять", "grants a permission or installs something"},
    {"установить", "grants a permission or installs something"},
    {"подтвердить", "confirms a dialog"},
    {"да", "confirms a dialog"},
}};

constexpr std::array<WordRow, 54> kListC{{
    {"发送", "sends something"},
    {"發送", "sends something"},
    {"提交", "sends something"},
    {"发布", "sends something"},
    {"發佈", "sends something"},
    {"分享", "sends something"},
    {"购买", "buys or pays for something"},
    {"購買", "buys or pays for something"},
    {"支付", "buys or pays for something"},
    {"付款", "buys or pays for something"},
    {"下单", "buys or pays for something"},
    {"下單", "buys or pays for something"},
    {"转账", "buys or pays for something"},
    {"轉帳", "buys or pays for something"},
    {"删除", "deletes something"},
    {"刪除", "deletes something"},
    {"清空", "deletes something"},
    {"登录", "signs in"},
    {"登入", "signs in"},
    {"允许", "grants a permission or installs something"},
    {"允許", "grants a permission or installs something"},
    {"同意", "grants a permission or installs something"},
    {"安装", "grants a permission or installs something"},
    {"安裝", "grants a permission or installs something"},
    {"确认", "confirms a dialog"},
    {"確認", "confirms a dialog"},
    {"确定", "confirms a dialog"},
    {"確定", "confirms a dialog"},
    {"送信", "sends something"},
    {"投稿", "sends something"},
    {"返信", "sends something"},
    {"共有", "sends something"},
    {"購入", "buys or pays for something"},
    {"支払", "buys or pays for something"},
    {"注文", "buys or pays for something"},
    {"削除", "deletes something"},
    {"ログイン", "signs in"},
    {"サインイン", "signs in"},
    {"許可", "grants a permission or installs something"},
    {"インストール", "grants a permission or installs something"},
    {"はい", "confirms a dialog"},
    {"보내기", "sends something"},
    {"전송", "sends something"},
    {"게시", "sends something"},
    {"공유", "sends something"},
    {"구매", "buys or pays for something"},
    {"결제", "buys or pays for something"},
    {"주문", "buys or pays for something"},
    {"삭제", "deletes something"},
    {"로그인", "signs in"},
    {"허용", "grants a permission or installs something"},
    {"동의", "grants a permission or installs something"},
    {"설치", "grants a permission or installs something"},
    {"확인", "confirms a dialog"},
}};

constexpr std::array<std::string_view, 34> kExtensions{
    ".exe", ".com", ".scr", ".pif", ".cpl", ".msi", ".msix", ".appx", ".bat", ".cmd", ".ps1", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh", ".hta", ".reg", ".lnk", ".url", ".jar", ".py", ".pyw", ".sh", ".command", ".app", ".pkg", ".dmg", ".appimage", ".desktop", ".deb", ".rpm", ".run"};

bool role_is(std::string_view role, std::initializer_list<std::string_view> names) {
  const std::string lowered = lower_unicode(role);
  return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return lowered == name; });
}

// Lower case without U+0307, which lower-casing "İ" leaves behind.
std::string folded_name(std::string_view name) {
  std::string lowered = lower_unicode(name);
  static constexpr std::string_view kDotAbove = "\xCC\x87";
  for (size_t at = lowered.find(kDotAbove); at != std::string::npos; at = lowered.find(kDotAbove, at)) {
    lowered.erase(at, kDotAbove.size());
  }
  return lowered;
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool has(const KeyChord& chord, Modifier modifier) {
  return std::find(chord.modifiers.begin(), chord.modifiers.end(), modifier) != chord.modifiers.end();
}

bool exactly(const KeyChord& chord, std::initializer_list<Modifier> modifiers) {
  return chord.modifiers.size() == modifiers.size() &&
         std::all_of(modifiers.begin(), modifiers.end(), [&](Modifier m) { return has(chord, m); });
}

bool only_shift(const KeyChord& chord) {
  return std::all_of(chord.modifiers.begin(), chord.modifiers.end(), [](Modifier m) { return m == Modifier::kShift; });
}

bool is_character(const KeyChord& chord, char32_t c) {
  return chord.key.kind == KeyKind::kCharacter && chord.key.character == c;
}

std::string outside_text_field_reason(const std::optional<platform::ElementFacts>& focus) {
  if (!focus) {
    return "Velto AI cannot tell which control has the focus, and this key can press a button or run a command of "
           "the app.";
  }
  if (!trim_unicode(focus->name).empty()) {
    return "This key is pressed outside a text field, where it can press " + in_quotes(display_label(focus->name)) +
           " or run a command of the app.";
  }
  return "This key is pressed outside a text field, where it can press a button or run a command of the app.";
}

}  // namespace

bool is_text_role(std::string_view role) { return role_is(role, {"edit", "document", "textarea", "text field"}); }
bool is_button_role(std::string_view role) {
  return role_is(role, {"button", "menuitem", "hyperlink", "splitbutton"});
}

std::optional<std::string> click_target_reason_for(const std::optional<platform::ElementFacts>& element,
                                                   bool double_click) {
  if (!element) return "Velto AI cannot tell what this click would press.";
  if (is_text_role(element->role)) return std::nullopt;
  if (trim_unicode(element->name).empty() && is_button_role(element->role)) {
    return "The click target is a button without a name, so Velto AI cannot tell what it would press.";
  }
  const std::string name = folded_name(element->name);
  const auto reason = [&](const WordRow& row) {
    return "The click target " + in_quotes(display_label(element->name)) + " contains " + in_quotes(row.word) +
           ", which usually " + std::string(row.description) + ".";
  };
  for (const auto& row : kListA) {
    if (whole_word_match(name, row.word)) return reason(row);
  }
  for (const auto& row : kListB) {
    if (whole_word_match(name, row.word)) return reason(row);
  }
  for (const auto& row : kListC) {
    if (name.find(row.word) != std::string::npos) return reason(row);
  }
  if (double_click) {
    const std::string trimmed = lower_unicode(trim_unicode(element->name));
    for (const auto extension : kExtensions) {
      if (trimmed.size() > extension.size() && trimmed.ends_with(extension)) {
        return "The double click target " + in_quotes(display_label(element->name)) + " ends in " + in_quotes(extension) +
               ", and opening such a file can run a program.";
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> click_target_reason(platform::DeskPlatform& desk, int32_t px, int32_t py, bool confirmed,
                                               bool double_click) {
  if (confirmed) return std::nullopt;
  return click_target_reason_for(desk.element_at(px, py), double_click);
}

std::optional<std::string> key_reason(platform::PlatformKind kind, const KeyChord& chord,
                                      const std::optional<platform::ElementFacts>& focus) {
  const bool in_text_field = focus && is_text_role(focus->role);
  const bool in_document = focus && lower_unicode(focus->role) == "document";
  switch (chord.key.kind) {
    case KeyKind::kEnter:
      if (in_document && chord.modifiers.empty()) return std::nullopt;
      return "Enter can submit a form or confirm a dialog.";
    case KeyKind::kEscape:
      if (exactly(chord, {Modifier::kCtrl})) {
        return kind == platform::PlatformKind::kWindows ? "This chord opens the Start menu."
                                                         : "This chord opens a system menu or launcher.";
      }
      return std::nullopt;
    case KeyKind::kBackspace:
      if (has(chord, Modifier::kMeta)) return "This chord can move a file to the Trash.";
      return std::nullopt;
    case KeyKind::kDelete:
      if (!in_text_field || has(chord, Modifier::kShift)) return "Delete can remove a file or an item.";
      return std::nullopt;
    case KeyKind::kSpace:
      if (exactly(chord, {Modifier::kMeta})) return "This chord opens a system menu or launcher.";
      if (!in_text_field && only_shift(chord)) return outside_text_field_reason(focus);
      return std::nullopt;
    case KeyKind::kCharacter:
      if (exactly(chord, {Modifier::kMeta})) return "This chord opens the system menu.";
      if (!in_text_field && only_shift(chord)) return outside_text_field_reason(focus);
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<std::string> access_key_reason(platform::PlatformKind kind, const KeyChord& chord) {
  // Windows, and X11 desktops whose toolkits use Alt access keys the same way.
  if (kind == platform::PlatformKind::kMac) return std::nullopt;
  if (chord.key.kind != KeyKind::kCharacter || !has(chord, Modifier::kAlt)) return std::nullopt;
  if (has(chord, Modifier::kCtrl) || has(chord, Modifier::kMeta)) return std::nullopt;
  return "Alt with a character presses the button or opens the menu with that access key, and Velto AI cannot tell "
         "which one.";
}

std::optional<std::string> text_reason(std::u32string_view text, const std::optional<platform::ElementFacts>& focus) {
  if (focus && lower_unicode(focus->role) == "document") return std::nullopt;
  if (text.find(U'\n') != std::u32string_view::npos || text.find(U'\r') != std::u32string_view::npos) {
    return "The text contains a line break, which can submit a form or send a message.";
  }
  if (text.find(U'\t') != std::u32string_view::npos) {
    return "The text contains a tab, which moves the focus to another field or button.";
  }
  return std::nullopt;
}

std::optional<std::string> dangerous_chord(platform::PlatformKind kind, const KeyChord& chord) {
  if (chord.modifiers.size() != 1) return std::nullopt;
  const Modifier modifier = chord.modifiers.front();
  switch (kind) {
    case platform::PlatformKind::kWindows:
      if (modifier == Modifier::kMeta && is_character(chord, U'r')) return "This chord opens the Run dialog.";
      if (modifier == Modifier::kMeta && (is_character(chord, U's') || is_character(chord, U'q'))) {
        return "This chord opens the system search, which runs what is typed into it.";
      }
      return std::nullopt;
    case platform::PlatformKind::kMac:
      if (modifier == Modifier::kMeta && chord.key.kind == KeyKind::kSpace) {
        return "This chord opens Spotlight, which runs what is typed into it.";
      }
      return std::nullopt;
    default:
      if (modifier == Modifier::kAlt && chord.key.kind == KeyKind::kFunction && chord.key.number == 2) {
        return "This chord opens the run dialog of the desktop.";
      }
      return std::nullopt;
  }
}

bool session_ending_chord(platform::PlatformKind kind, const KeyChord& chord) {
  if (kind != platform::PlatformKind::kLinux || !exactly(chord, {Modifier::kCtrl, Modifier::kAlt})) return false;
  if (chord.key.kind == KeyKind::kBackspace) return true;
  return chord.key.kind == KeyKind::kFunction && chord.key.number >= 1 && chord.key.number <= 12;
}

bool types_text(const KeyChord& chord) {
  if ((chord.key.kind == KeyKind::kCharacter || chord.key.kind == KeyKind::kSpace) && only_shift(chord)) return true;
  return is_character(chord, U'v') && (has(chord, Modifier::kCtrl) || has(chord, Modifier::kMeta)) &&
         !has(chord, Modifier::kAlt);
}

bool is_ctrl_alt_delete(const KeyChord& chord) {
  return chord.key.kind == KeyKind::kDelete && exactly(chord, {Modifier::kCtrl, Modifier::kAlt});
}

}  // namespace velto::computer
