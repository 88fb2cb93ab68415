// A shown, active window for tests of the control kit, and a way to keep a started coroutine's
// result for later checks.
#pragma once

#include "support/run_task.h"

#include <QApplication>
#include <QCoroTask>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tarnwick::test {

template <typename T>
struct Pending {
    std::optional<T> value;
    bool done = false;
};

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Pending<T>> out)
{
    out->value = co_await std::move(task);
    out->done = true;
}

// Starts `task` now and returns where its result will land.
template <typename T>
std::shared_ptr<Pending<T>> start(QCoro::Task<T> task)
{
    auto out = std::make_shared<Pending<T>>();
    collect(std::move(task), out);
    return out;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    std::unique_ptr<QWidget> window;
};

}  // namespace tarnwick::test
