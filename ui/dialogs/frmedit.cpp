// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/frmedit.h"

#include "ui/placement/fittedfont.h"
#include "ui/placement/windowplacement.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QStringView>
#include <QTextDocument>

#include <climits>

namespace snip {
namespace {

// Screen readers hear the editor as the dialog it is: a plain widget would
// be announced as a mere filler.
QAccessibleInterface *editorAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("snip::frmEdit") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Dialog);
    return nullptr;
}

// The code as stored, from the code box's raw document text: every line
// break in the box (a paragraph or a line separator) becomes CR LF; every
// other character stays as it is.
QString codeFromBoxText(QStringView raw)
{
    QString out;
    out.reserve(raw.size() + raw.size() / 16);
    for (const QChar ch : raw) {
        if (ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator)
            out += QLatin1String("\r\n");
        else
            out += ch;
    }
    return out;
}

// What Save stores for one box: the text the box was filled with when the
// box still shows what it showed right after filling, so that an untouched
// text keeps every character (lone CR or LF, say); else the text now shown.
QString textToStore(const QString &filledWith, const QString &shownAfterFill, const QString &shownNow)
{
    return shownNow == shownAfterFill ? filledWith : shownNow;
}

// A top-level window of its own that the window manager keeps above the main
// window (a dialog to it), with a caption, minimise, maximise and close
// buttons and a sizable border. It is a plain widget, not a QDialog, so that
// it has no default button: Enter presses only a button that has the focus,
// and Escape closes nothing.
constexpr Qt::WindowFlags kEditWindowFlags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                                             | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
} // namespace

EditLineBox::EditLineBox(QWidget *parent) : SelectsAllOnFocus<QLineEdit>(parent)
{
    setMaxLength(INT_MAX); // texts of any length
}

EditCodeBox::EditCodeBox(QWidget *parent) : SelectsAllOnFocus<QPlainTextEdit>(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

QString EditCodeBox::rawText() const { return document()->toRawText(); }

frmEdit::frmEdit(EditMode mode, SettingsStore &settings, EditorHost &host, QWidget *parent)
    : QWidget(parent, kEditWindowFlags), m_mode(mode), m_settings(settings), m_host(host)
{
    setObjectName(QStringLiteral("frmEdit"));
    static const bool accessibleAsDialog = (QAccessible::installFactory(editorAccessible), true);
    Q_UNUSED(accessibleAsDialog);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Edit"));
    buildControls();
    // The native window exists from the start, so that its frame counts in
    // the placement wherever the platform knows it before the first show.
    create();
    placeAtScreenCentre();
    Form_Load();
}

frmEdit::~frmEdit() = default;

void frmEdit::buildControls()
{
    auto label = [this](const char *name, const QString &caption) {
        auto *l = new QLabel(caption, this);
        l->setObjectName(QLatin1String(name));
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    };
    auto button = [this](const char *name, const QString &caption) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        // Enter presses the focused button (autoDefault); the window is no
        // dialog, so neither button is its default and Enter in a text box
        // presses nothing.
        b->setAutoDefault(true);
        b->setDefault(false);
        b->setFocusPolicy(Qt::StrongFocus);
        return b;
    };

    Label1 = label("Label1", tr("Title:"));
    txtTitle = new EditLineBox(this);
    txtTitle->setObjectName(QStringLiteral("txtTitle"));
    Label2 = label("Label2", tr("Key Words:"));
    txtKey = new EditLineBox(this);
    txtKey->setObjectName(QStringLiteral("txtKey"));
    Label3 = label("Label3", tr("Code:"));
    txtCode = new EditCodeBox(this);
    txtCode->setObjectName(QStringLiteral("txtCode"));
    // Each box is named by its caption, for screen readers too.
    Label1->setBuddy(txtTitle);
    Label2->setBuddy(txtKey);
    Label3->setBuddy(txtCode);
    cmdSave = button("cmdSave", tr("&Save"));
    cmdCancel = button("cmdCancel", tr("&Cancel"));

    setTabOrder(txtTitle, txtKey);
    setTabOrder(txtKey, txtCode);
    setTabOrder(txtCode, cmdSave);
    setTabOrder(cmdSave, cmdCancel);

    // Enter in a single-line box moves on to the next box.
    connect(txtTitle, &QLineEdit::returnPressed, this, [this] { txtKey->setFocus(Qt::OtherFocusReason); });
    connect(txtKey, &QLineEdit::returnPressed, this, [this] { txtCode->setFocus(Qt::OtherFocusReason); });
    connect(txtTitle, &QLineEdit::textEdited, this, &frmEdit::edited);
    connect(txtKey, &QLineEdit::textEdited, this, &frmEdit::edited);
    connect(txtCode, &QPlainTextEdit::textChanged, this, &frmEdit::edited);
    connect(cmdSave, &QPushButton::clicked, this, &frmEdit::cmdSave_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmEdit::cmdCancel_Click);

    applyControlGeometry();
    // The captions share the largest font in which each fits its label.
    const QFont captions = fittedFont(font(), {{Label1, Label1->text()}, {Label2, Label2->text()},
                                               {Label3, Label3->text()}});
    for (QLabel *l : {Label1, Label2, Label3})
        l->setFont(captions);
}

// The designed placement: the designed client area in the middle of the
// screen the main window is on.
void frmEdit::placeAtScreenCentre()
{
    QWidget *main = parentWidget() ? parentWidget()->window() : nullptr;
    placeCentred(this, QSize(toPixels(kEditDesignedClientWidth), toPixels(kEditDesignedClientHeight)),
                 main ? main->screen() : nullptr);
}

void frmEdit::applyControlGeometry()
{
    Label1->setGeometry(m_controls.Label1.toPixels());
    txtTitle->setGeometry(m_controls.txtTitle.toPixels());
    Label2->setGeometry(m_controls.Label2.toPixels());
    txtKey->setGeometry(m_controls.txtKey.toPixels());
    Label3->setGeometry(m_controls.Label3.toPixels());
    txtCode->setGeometry(m_controls.txtCode.toPixels());
    cmdSave->setGeometry(m_controls.cmdSave.toPixels());
    cmdCancel->setGeometry(m_controls.cmdCancel.toPixels());
}

void frmEdit::fillBoxes(const QString &title, const QString &keywords, const QString &code)
{
    m_filledTitle = title;
    m_filledKeywords = keywords;
    m_filledCode = code;
    txtTitle->setText(title);
    txtKey->setText(keywords);
    txtCode->setPlainText(code);
    m_shownTitle = txtTitle->text();
    m_shownKeywords = txtKey->text();
    m_shownCode = txtCode->rawText();
}

void frmEdit::Form_Load()
{
    if (m_mode == EditMode::New)
        fillBoxes(tr("New Snippet"), tr("empty"), tr("'New snippet"));
    else
        fillBoxes(m_host.selectedTitle(), m_host.keywordsShown(), m_host.codeShown());
    restorePlacement(this, m_settings, editPlacementKeys());
}

void frmEdit::Form_Activate()
{
    if (txtTitle->hasFocus())
        txtTitle->selectAll();
    else
        txtTitle->setFocus(Qt::ActiveWindowFocusReason);
}

void frmEdit::Form_Resize()
{
    layoutEditWindow(m_controls, toTwips(width()), toTwips(height()));
    applyControlGeometry();
}

void frmEdit::Form_Unload()
{
    savePlacement(this, m_settings, editPlacementKeys());
}

QSize frmEdit::minimumSizeHint() const
{
    return {toPixels(kEditLeastClientWidth), toPixels(kEditLeastClientHeight)};
}

bool frmEdit::hasTypedText() const
{
    return txtTitle->text() != m_shownTitle || txtKey->text() != m_shownKeywords
        || txtCode->rawText() != m_shownCode;
}

QString frmEdit::titleToStore() const { return textToStore(m_filledTitle, m_shownTitle, txtTitle->text()); }

QStringList frmEdit::textsToStore() const { return {titleToStore(), keywordsToStore(), codeToStore()}; }

void frmEdit::restoreTyped(const QString &title, const QString &keywords, const QString &code)
{
    // The boxes show the texts as typed; the filled texts stay what they
    // were, so the editor counts as typed into.
    txtTitle->setText(title);
    txtKey->setText(keywords);
    txtCode->setPlainText(code);
}

QString frmEdit::keywordsToStore() const
{
    return textToStore(m_filledKeywords, m_shownKeywords, txtKey->text());
}

QString frmEdit::codeToStore() const
{
    const QString raw = txtCode->rawText();
    return raw == m_shownCode ? m_filledCode : codeFromBoxText(raw);
}

void frmEdit::cmdSave_Click()
{
    if (m_host.storeFromEditor(titleToStore(), keywordsToStore(), codeToStore()))
        close();
}

void frmEdit::cmdCancel_Click() { close(); }

bool frmEdit::event(QEvent *e)
{
    const bool handled = QWidget::event(e);
    if (e->type() == QEvent::WindowActivate)
        Form_Activate();
    return handled;
}

void frmEdit::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    Form_Resize();
}

void frmEdit::closeEvent(QCloseEvent *e)
{
    e->accept();
    if (m_unloaded)
        return;
    m_unloaded = true;
    Form_Unload();
    emit unloaded();
}

} // namespace snip
