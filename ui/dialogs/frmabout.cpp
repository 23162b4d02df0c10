// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/frmabout.h"

#include "library/model/codepage.h"
#include "platform/desktop.h"
#include "platform/prompter.h"
#include "ui/common/caption.h"
#include "ui/placement/fittedfont.h"
#include "ui/placement/twips.h"
#include "ui/placement/windowplacement.h"

#include "author.h"

#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

namespace snip {

namespace {

QRect twipsRect(float left, float top, float width, float height)
{
    return TwipsRect{left, top, width, height}.toPixels();
}

// The window's texts use the desktop's sans font at the small size the
// window was laid out for.
QFont smallFont(QFont font, bool bold)
{
    font.setPointSizeF(8.25);
    font.setBold(bold);
    return font;
}

// The text of the credits file, read as Windows-1252. A missing file is
// created, empty. A file that can neither be read nor created gives an
// empty text.
QString readCredits(const QString &path)
{
    QFile file(path);
    // Opening for reading and writing creates a missing file, empty.
    if (!file.open(QIODevice::ReadWrite) && !file.open(QIODevice::ReadOnly))
        return {};
    return decodeAnsi(file.readAll());
}

} // namespace

const QSize frmAbout::kClientSize{toPixels(4545), toPixels(2655)};

frmAbout::frmAbout(QString creditsPath, Desktop &desktop, Prompter &prompter, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_creditsPath(std::move(creditsPath)),
      m_desktop(desktop),
      m_prompter(prompter),
      m_banner(QStringLiteral(":/images/banner.png")),
      Command1(new QPushButton(tr("Go There"), this)),
      Label2(new QLabel(this)),
      txtCredits(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(programCaption());
    setFixedSize(kClientSize);
    setModal(true);
    // On the screen, not over the main window.
    snip::centreOnScreen(this, parent ? parent->screen() : nullptr);

    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twipsRect(3720, 240, 615, 495));
    // The small button takes its caption on one line, in the window's small
    // font or, where even that is too wide, a smaller size of it.
    Command1->setFont(fittedFont(smallFont(Command1->font(), false), {{Command1, Command1->text()}}));
    connect(Command1, &QPushButton::clicked, this, &frmAbout::Command1_Click);

    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(twipsRect(120, 960, 3855, 495));
    Label2->setFont(smallFont(Label2->font(), true));
    Label2->setTextFormat(Qt::PlainText);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setText(QStringLiteral(SNIPWARD_AUTHOR_URL "  " SNIPWARD_AUTHOR_EMAIL));
    {
        QPalette pal = Label2->palette();
        pal.setColor(QPalette::Window, pal.color(QPalette::Base));
        pal.setColor(QPalette::WindowText, pal.color(QPalette::Text));
        Label2->setPalette(pal);
        Label2->setAutoFillBackground(true);
    }

    txtCredits->setObjectName(QStringLiteral("txtCredits"));
    // The box has no caption on the window; screen readers need its name.
    txtCredits->setAccessibleName(tr("Credits"));
    txtCredits->setGeometry(twipsRect(120, 1560, 4335, 975));
    txtCredits->setFont(smallFont(txtCredits->font(), true));
    txtCredits->setReadOnly(true);
    // Locked, not disabled: the user can still move through the text and
    // select it.
    txtCredits->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    txtCredits->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtCredits->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtCredits->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    {
        QPalette pal = txtCredits->palette();
        pal.setColor(QPalette::Base, QColor(255, 255, 192));
        pal.setColor(QPalette::Text, Qt::black);
        txtCredits->setPalette(pal);
    }

    Form_Load();
}

frmAbout::~frmAbout() = default;

void frmAbout::Form_Load()
{
    txtCredits->setPlainText(readCredits(m_creditsPath));
}

void frmAbout::Command1_Click()
{
    // The desktop opens the page on its own. A request that could not be
    // made at all is reported at once; a handler that then finds no browser
    // (or fails otherwise) is reported when it ends, in the window if it is
    // still open, else in the main window. The window stays open either way.
    const QString url = QStringLiteral(SNIPWARD_AUTHOR_URL);
    QPointer<frmAbout> self(this);
    QPointer<QWidget> owner(parentWidget());
    Prompter &prompter = m_prompter;
    auto failed = [self, owner, &prompter, url](int status) {
        QString text;
        if (status == 3)
            text = tr("The author's web page \"%1\" could not be opened: no program on this computer opens web "
                      "pages (\"xdg-open\" ended with status 3).\n\n"
                      "Install a web browser, for example with \"sudo apt install firefox-esr\".")
                       .arg(url);
        else if (status < 0)
            text = tr("The desktop's handler \"xdg-open\" stopped unexpectedly while opening \"%1\".").arg(url);
        else
            text = tr("The author's web page \"%1\" could not be opened: \"xdg-open\" ended with status %2.")
                       .arg(url)
                       .arg(status);
        QWidget *parent = self ? static_cast<QWidget *>(self) : owner.data();
        prompter.tell(parent, text, programCaption(), Prompter::Warning);
    };
    const int error = m_desktop.openUrl(QUrl(url), failed);
    if (error != 0)
        m_prompter.tell(this, tr("Something went wrong, but I don't know what!  Error %1").arg(error),
                        programCaption());
}

void frmAbout::paintEvent(QPaintEvent *)
{
    // White, with the banner as the background picture at the top-left.
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.drawPixmap(0, 0, m_banner);
}

} // namespace snip
