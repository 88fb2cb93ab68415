// Signing in in the browser as the desktop does it: the host opens the start address in "the
// browser" (a handler of the test's own, which follows the service's redirects through its
// stand-in provider), and the desktop then starts the program with the `tarnwick:` callback,
// which hands it to the running one through the single-instance socket. Against the reference
// service over HTTPS with the test CA, the real backend and the profile controller.
#include "apple_sign_in_host.h"
#include "backend_fixture.h"
#include "single_instance.h"
#include "support/apple_provider.h"
#include "support/service_server.h"

#include "platform/host_channels.h"
#include "sync/apple_sign_in.h"
#include "sync/sign_in_dialog.h"
#include "widgets/app_button.h"
#include "sync/sync_controller.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

namespace tarnwick::test {

namespace {

ServiceServer& service()
{
    return ServiceServer::shared({.https = true});
}

template <class T = QWidget> T* find(const QString& name)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = top->findChild<T*>(name); found && found->isVisible())
            return found;
    return nullptr;
}

template <class T = QWidget> T* waitFor(const QString& name)
{
    T* found = nullptr;
    spinUntil([&] { return (found = find<T>(name)) != nullptr; });
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

void click(const QString& name)
{
    auto* button = waitFor<QAbstractButton>(name);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(spinUntil([&] { return button->isEnabled(); })) << name.toStdString();
    button->click();
}

// The browser: records the pages it is asked to open.
class FakeBrowser final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

class BrowserSignIn : public ProfilesFixture {
protected:
    static void SetUpTestSuite()
    {
        ::setenv("TARNWICK_SERVICE_URL", service().url().c_str(), 1);
        ::setenv("TARNWICK_SERVICE_CA_FILE", service().caFile().c_str(), 1);
        ProfilesFixture::SetUpTestSuite();
        bindings::api::app::setCoreLanguage(true);
        run(bindings::api::sync::syncSetClient("Linux 12", "1.0"));
    }

    void SetUp() override
    {
        service().reset();
        ASSERT_TRUE(runtime.isValid());
        ProfilesFixture::SetUp();
        controller->setAdoptLogin(
            []() -> QCoro::Task<void> { co_await bindings::api::sync::syncAdoptLogin(); });
        run(controller->start());
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        window.resize(1000, 700);
        window.show();
        ASSERT_EQ(instance.start(), host::SingleInstance::Role::primary);
        QObject::connect(&instance, &host::SingleInstance::urlReceived, &signIn,
            &AppleSignInHost::deliverCallback);
        useChannel();
    }

    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        for (QWidget* top : QApplication::topLevelWidgets())
            for (auto* route : top->findChildren<QDialog*>())
                route->reject();
        run(controller->close());
        ProfilesFixture::TearDown();
    }

    // The open profile's controller asks the host through the channel.
    void useChannel()
    {
        HostChannels* c = &channels;
        controller->state()->sync().appleAuthenticate
            = [c](QString url) { return nativeAppleAuthenticate(c->appleSignIn, std::move(url)); };
    }

    SyncController& sync() { return controller->state()->sync(); }

    // Follows the start page through the stand-in provider; the tarnwick: address it ends on.
    static std::string browse(const QUrl& start, const std::string& providerQuery)
    {
        httplib::Client client(service().url());
        client.set_ca_cert_path(service().caFile().c_str());
        const std::string base = service().url();
        const std::string first = start.toString().toStdString().substr(base.size());
        auto authorize = client.Get(first);
        EXPECT_TRUE(authorize && authorize->status == 302);
        if (!authorize)
            return {};
        const std::string provider = authorize->get_header_value("Location").substr(base.size());
        auto back = client.Get(provider + "&" + providerQuery);
        EXPECT_TRUE(back && back->status == 303);
        return back ? back->get_header_value("Location") : std::string();
    }

    // Starts the program with `url` as the desktop would; it hands the address over and ends.
    void launchWith(const std::string& url)
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TARNWICK_PROGRAM), {QString::fromStdString(url)});
        ASSERT_TRUE(program.waitForStarted());
        // Its hand-over is answered by this process's event loop.
        ASSERT_TRUE(spinUntil([&] { return program.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    }

    QTemporaryDir runtime;
    host::SingleInstance instance {runtime.path()};
    HostChannels channels;
    QWidget window;
    AppleSignInHost signIn {channels, &window};
    FakeBrowser browser;
};

// The same, against a service whose provider is one of the test's own on loopback (its own RSA
// keys, a sign-in page answering a form that posts the signed identity token back).
class ProviderBrowserSignIn : public BrowserSignIn {
protected:
    static AppleProvider& provider()
    {
        static AppleProvider shared;
        return shared;
    }
    static ServiceServer& providerService()
    {
        static ServiceServer server(
            {.https = true, .testMode = true, .extraArgs = provider().serviceArgs()});
        return server;
    }

    void SetUp() override
    {
        providerService().reset();
        ::setenv("TARNWICK_SERVICE_URL", providerService().url().c_str(), 1);
        ::setenv("TARNWICK_SERVICE_CA_FILE", providerService().caFile().c_str(), 1);
        BrowserSignIn::SetUp();
    }
    void TearDown() override
    {
        BrowserSignIn::TearDown();
        ::setenv("TARNWICK_SERVICE_URL", service().url().c_str(), 1);
        ::setenv("TARNWICK_SERVICE_CA_FILE", service().caFile().c_str(), 1);
    }

    // The browser: the start page's redirect to the provider, its sign-in page, and the form
    // that page posts to the callback; the tarnwick: address it ends on.
    static std::string browseProvider(const QUrl& start)
    {
        httplib::Client client(providerService().url());
        client.set_ca_cert_path(providerService().caFile().c_str());
        const std::string base = providerService().url();
        auto authorize = client.Get(start.toString().toStdString().substr(base.size()));
        EXPECT_TRUE(authorize && authorize->status == 302);
        if (!authorize)
            return {};
        const std::string page = authorize->get_header_value("Location");
        EXPECT_EQ(page.rfind(provider().authorizeUrl() + "?", 0), 0u) << page;
        httplib::Client to(provider().url());
        auto signIn = to.Get(page.substr(provider().url().size()));
        EXPECT_TRUE(signIn && signIn->status == 200);
        if (!signIn)
            return {};
        const auto form = AppleProvider::parseForm(signIn->body);
        EXPECT_EQ(form.action.rfind(base, 0), 0u) << form.action;
        auto back = client.Post(form.action.substr(base.size()), form.fields);
        EXPECT_TRUE(back && back->status == 303);
        return back ? back->get_header_value("Location") : std::string();
    }
};

} // namespace

TEST_F(ProviderBrowserSignIn, AProvidersSignedTokenSignsInThroughTheProgram)
{
    provider().setUser({.subject = "001234.provider", .email = "ines@example.org"});
    showSignInDialog(&window, &sync());
    click("sync.apple");
    ASSERT_TRUE(spinUntil([&] { return !browser.opened.isEmpty(); }));
    const std::string callback = browseProvider(browser.opened.last());
    ASSERT_EQ(callback.rfind("tarnwick://apple?ticket=", 0), 0u) << callback;
    launchWith(callback);
    click("sync.apple.create");
    ASSERT_TRUE(
        spinUntil([&] { return controller->activeId().has_value() && !controller->busy(); }));
    EXPECT_EQ(sync().email(), "ines@example.org");
}

TEST_F(ProviderBrowserSignIn, ATokenThatDoesNotCheckOutIsReportedInTheDialog)
{
    showSignInDialog(&window, &sync());
    click("sync.apple");
    ASSERT_TRUE(spinUntil([&] { return !browser.opened.isEmpty(); }));
    // Signed with a key the provider does not publish.
    const std::string page = browser.opened.last().toString().toStdString();
    const std::string state = page.substr(page.find("state=") + 6);
    httplib::Client client(providerService().url());
    client.set_ca_cert_path(providerService().caFile().c_str());
    auto back = client.Post("/v1/auth/apple/callback",
        httplib::Params {{"state", state}, {"code", "c"},
            {"id_token",
                provider().signWithUnpublishedKey({{"alg", "RS256"}, {"kid", provider().keyId()}},
                    provider().claims("n", AppleProvider::User {}))}});
    ASSERT_TRUE(back);
    launchWith(back->get_header_value("Location"));
    auto* error = waitFor<QLabel>("sync.error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), "Your Apple ID couldn't be verified. Please try again.");
    EXPECT_FALSE(controller->activeId().has_value());
}

TEST_F(BrowserSignIn, ANewAppleIdCreatesAnAccount)
{
    showSignInDialog(&window, &sync());
    click("sync.apple");
    ASSERT_TRUE(spinUntil([&] { return !browser.opened.isEmpty(); }));
    EXPECT_TRUE(waitFor("signIn.browserWait") != nullptr);
    const std::string callback
        = browse(browser.opened.last(), "sub=apple-new&email=nia@example.com&relay=0&auto=1");
    ASSERT_EQ(callback.rfind("tarnwick://apple?ticket=", 0), 0u) << callback;
    launchWith(callback);
    // Creating is possible: it is the filled button, linking the secondary one.
    auto* create = waitFor<AppButton>("sync.apple.create");
    auto* link = waitFor<AppButton>("sync.apple.link");
    ASSERT_TRUE(create && link);
    EXPECT_EQ(create->kind(), AppButton::Kind::filled);
    EXPECT_EQ(link->kind(), AppButton::Kind::outlined);
    click("sync.apple.create");
    ASSERT_TRUE(
        spinUntil([&] { return controller->activeId().has_value() && !controller->busy(); }));
    EXPECT_EQ(sync().email(), "nia@example.com");
}

TEST_F(BrowserSignIn, AnAppleIdWhoseEmailHasAnAccountLinksToItWithAMailedCode)
{
    // The account exists: made by a code sign-in, then signed out with its data kept.
    const std::string email = "lia@example.com";
    run(bindings::api::sync::syncRequestLoginCode(email));
    const std::string first = service().lastCode(email);
    run(sync().login(QString::fromStdString(email), QString::fromStdString(first)));
    ASSERT_TRUE(controller->activeId().has_value());
    const QString account = *controller->activeId();
    run(sync().logout(false));
    ASSERT_FALSE(controller->activeId().has_value());
    useChannel();

    showSignInDialog(&window, &sync());
    click("sync.apple");
    ASSERT_TRUE(spinUntil([&] { return !browser.opened.isEmpty(); }));
    launchWith(browse(browser.opened.last(), "sub=apple-lia&email=" + email + "&relay=0&auto=1"));
    // No account can be made: linking is the filled button, creating the secondary one.
    auto* create = waitFor<AppButton>("sync.apple.create");
    auto* link = waitFor<AppButton>("sync.apple.link");
    ASSERT_TRUE(create && link);
    EXPECT_FALSE(create->isEnabled());
    EXPECT_EQ(link->kind(), AppButton::Kind::filled);
    EXPECT_EQ(create->kind(), AppButton::Kind::outlined);
    EXPECT_LT(link->mapToGlobal(QPoint()).y(), create->mapToGlobal(QPoint()).y());
    click("sync.apple.link");
    auto* field = waitFor<QLineEdit>("sync.email");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text().toStdString(), email);
    // One code per address a minute.
    service().advanceClock(61);
    click("sync.sendCode");
    std::string code;
    ASSERT_TRUE(spinUntil([&] {
        code = service().lastCode(email);
        return !code.empty() && code != first;
    }));
    QTest::keyClicks(waitFor<QLineEdit>("sync.code"), QString::fromStdString(code));
    ASSERT_TRUE(
        spinUntil([&] { return controller->activeId() == account && !controller->busy(); }));
}

TEST_F(BrowserSignIn, CancelAnswersNullAndAStrayCallbackIsIgnored)
{
    showSignInDialog(&window, &sync());
    click("sync.apple");
    ASSERT_TRUE(spinUntil([&] { return !browser.opened.isEmpty(); }));
    const std::string callback
        = browse(browser.opened.last(), "sub=apple-c&email=c@example.com&relay=0&auto=1");
    click("signIn.browser.cancel");
    ASSERT_TRUE(spinUntil([&] { return !signIn.waiting(); }));
    // Back on the address step, with nothing to report.
    auto* apple = waitFor<QAbstractButton>("sync.apple");
    ASSERT_TRUE(spinUntil([&] { return apple->isEnabled(); }));
    EXPECT_EQ(find("sync.error"), nullptr);
    // The callback that arrives now finds nobody waiting.
    EXPECT_FALSE(signIn.deliverCallback(QString::fromStdString(callback)));
    EXPECT_FALSE(controller->activeId().has_value());
}

TEST_F(BrowserSignIn, OfTwoQuickStartsTheFirstAnswersNullAndTheSecondCompletes)
{
    const QVariantMap argument {{"url", QString::fromStdString(service().url() + "/v1/x")}};
    std::optional<QVariant> first;
    std::optional<QVariant> second;
    auto one
        = [](HostChannels* c, QVariantMap a, std::optional<QVariant>* out) -> QCoro::Task<void> {
        *out = co_await c->appleSignIn.invoke(QStringLiteral("authenticate"), a);
    };
    auto firstCall = one(&channels, argument, &first);
    auto secondCall = one(&channels, argument, &second);
    ASSERT_TRUE(spinUntil([&] { return first.has_value(); }));
    EXPECT_FALSE(first->isValid());
    EXPECT_TRUE(signIn.waiting());
    // Another scheme is ignored; the tarnwick one completes the newer call, once.
    EXPECT_FALSE(signIn.deliverCallback(QStringLiteral("https://evil.example/?ticket=T")));
    EXPECT_TRUE(signIn.deliverCallback(QStringLiteral("tarnwick://apple?ticket=T2")));
    EXPECT_FALSE(signIn.deliverCallback(QStringLiteral("tarnwick://apple?ticket=T3")));
    ASSERT_TRUE(spinUntil([&] { return second.has_value(); }));
    EXPECT_EQ(second->toString(), "tarnwick://apple?ticket=T2");
    EXPECT_FALSE(signIn.waiting());
}

TEST_F(BrowserSignIn, ABrowserThatDoesNotOpenFailsToStart)
{
    signIn.setOpenBrowser([](const QUrl&) { return false; });
    try {
        run(nativeAppleAuthenticate(
            channels.appleSignIn, QString::fromStdString(service().url() + "/x")));
        ADD_FAILURE() << "answered";
    } catch (const MethodChannelError& e) {
        EXPECT_EQ(e.code(), "failed");
        EXPECT_EQ(e.message(), "could not start");
    }
    EXPECT_FALSE(signIn.waiting());
}

} // namespace tarnwick::test

#include "browser_sign_in_test.moc"
