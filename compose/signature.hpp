#pragma once
// A user's signatures: the record, which one a mailbox uses, its plain-text form (for the typed
// text and the assistant) and its HTML form (designed layout or imported HTML scaled to a width).
// Every HTML this file hands out has been through the signature sanitiser.

#include "frame/settings/settings_state.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::compose {

enum class LogoLayout { LogoLeft, LogoTop, LogoBottom, LogoRight, NoLogo };
enum class SignatureDivider { AccentBar, TopLine, None };

struct Signature {
    std::string id;
    std::string name;
    std::string body;
    std::optional<std::string> bodyHtml;
    std::optional<std::string> logo; // a data address
    std::optional<LogoLayout> layout;
    std::string accent = "#14b8a6";
    std::optional<std::string> linkColor;
    std::string textColor = "#333333";
    std::string fontFamily = "segoe";
    double fontSizePx = 12;
    SignatureDivider divider = SignatureDivider::AccentBar;
    std::string logoSize = "m";
    std::optional<double> logoMaxHeightPx;
    std::optional<double> logoMaxWidthPx;
    std::optional<double> signatureMaxWidthPx;
    std::optional<double> signatureDesignWidthPx;
};

// The settings keep the design fields as one JSON text; this reads them. Colours that are not
// hex colours, and logos that are not image data addresses, fall back to their defaults, so
// nothing stored can put markup or a script address into a style or a source.
Signature signatureFromSettings(const frame::Signature& stored);

// The signature a mailbox uses: its own choice, else the default, else the first.
std::optional<Signature> chooseSignature(const frame::AccountSettings& account,
                                         std::string_view accountId);

// The plain-text form with the user's name filled in for "Jij" and {naam}/{name}/{displayname}.
std::string signatureText(const Signature& signature, std::string_view displayName);

// The text the assistant signs with: the chosen signature, else the legacy text, else a
// greeting with the name; empty without a name.
std::string signatureTextForAssistant(const frame::AccountSettings& account,
                                      std::string_view accountId, std::string_view displayName);

// Tables, cells, or a long text with an image: imported HTML that keeps its own layout.
bool isComplexSignatureHtml(std::string_view html);

// The signature as HTML for the outgoing body, sanitised.
std::string buildSignatureHtml(const Signature& signature, std::string_view displayName);

// Imported HTML scaled to `targetWidthPx` (kept between 260 and 640) inside one layout table.
// `designWidthPx` is used when it is at least 280; otherwise the width is detected.
std::string scaledSignatureTable(std::string_view html, double targetWidthPx,
                                 std::optional<double> designWidthPx);

// The width the HTML was designed for: its widest table, cell, image, div or span between 280
// and 900, else 560.
int detectedDesignWidth(std::string_view html);

// "Jij" as a whole word and the name placeholders become `displayName` (when not blank).
std::string fillDisplayName(std::string_view text, std::string_view displayName);

} // namespace parvel::compose
