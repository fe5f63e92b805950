// Camera captures on the script side: what the calls refuse at once, the
// request each accepted call leaves for the host, the limit of captures
// waiting, and answers that reach the callbacks only in a later pass.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "online_eval.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/capture_api.hpp"
#include "vexmora_script/host.hpp"

namespace capture_api_test {

using vexmora_script::CaptureFormat;
using vexmora_script::CaptureRequest;
using vexmora_script::ScriptHost;

using online_eval::error_of;
using online_eval::first;

// The refused calls run one after another on a single host, so the three emptiness checks after
// the loop cover every row together. A refusal that had already stored a callback, a texture id or
// a request would show up there, whichever row caused it.
TEST(CameraCapture, ArgumentErrorsAreRaisedAtOnceAndQueueNothing) {
  ScriptHost host = vexmora_script::install_global_api();
  // This is the tail of the message for an unknown option of camera.capture. The captureTexture
  // row spells out its own shorter list, because format and quality are not options there.
  const std::string bytes_keys = "it reads w, h, format, quality, ui, draws";
  struct Case {
    const char* call;
    std::string error;
  };
  // The rows also fix the order and the detail of the checks. An unknown key is reported before a
  // missing size, as {width = 1} shows. Ranges apply to the number as given, before rounding:
  // 4096.2 and 100.4 are refused although they would round to 4096 and 100. The format name is
  // lower-cased first, so 'PNG' meets the PNG rule on quality and 'WEBP' is quoted back as "webp".
  const Case cases[] = {
      {"camera.capture(function() end)",
       "camera.capture: expected an options table { w = …, h = … } before the callback"},
      {"camera.capture({}, 5)",
       "camera.capture: the last argument must be a function(result, err) — the picture arrives on a later frame"},
      {"camera.capture()",
       "camera.capture: the last argument must be a function(result, err) — the picture arrives on a later frame"},
      {"camera.capture(nil, nil, {}, f)", "camera.capture: too many arguments — it takes ([camera,] options, callback)"},
      {"camera.capture({width = 1}, f)", "camera.capture: unknown option \"width\" — " + bytes_keys},
      {"camera.capture({8, 8}, f)", "camera.capture: unknown option [integer] — " + bytes_keys},
      {"camera.captureTexture({w = 8, h = 8, format = 'png'}, f)",
       "camera.captureTexture: unknown option \"format\" — it reads w, h, ui, draws"},
      {"camera.capture({w = 0.5, h = 8}, f)", "camera.capture: options.w must be between 1 and 4096 pixels (got 0.5)"},
      {"camera.capture({w = 4096.2, h = 8}, f)",
       "camera.capture: options.w must be between 1 and 4096 pixels (got 4096.2)"},
      {"camera.capture({w = 0/0, h = 8}, f)", "camera.capture: options.w must be between 1 and 4096 pixels (got NaN)"},
      {"camera.capture({w = 8}, f)", "camera.capture: options.h is required (pixels)"},
      {"camera.capture({w = true, h = 8}, f)", "camera.capture: error converting Lua boolean to number (options.w)"},
      {"camera.capture({w = 8, h = 8, quality = 80}, f)",
       "camera.capture: options.quality applies to format = \"jpeg\" only — a PNG is lossless"},
      {"camera.capture({w = 8, h = 8, format = 'PNG', quality = 80}, f)",
       "camera.capture: options.quality applies to format = \"jpeg\" only — a PNG is lossless"},
      {"camera.capture({w = 8, h = 8, format = 'WEBP'}, f)",
       "camera.capture: options.format must be \"png\" or \"jpeg\" (got \"webp\")"},
      {"camera.capture({w = 8, h = 8, format = 'jpeg', quality = 100.4}, f)",
       "camera.capture: options.quality must be between 1 and 100 (got 100.4)"},
      {"camera.capture({w = 8, h = 8, format = 'jpeg', quality = 0.4}, f)",
       "camera.capture: options.quality must be between 1 and 100 (got 0.4)"},
      {"camera.capture(true, {w = 8, h = 8}, f)",
       "camera.capture: the camera must be a node, a camera's name, or left out for the active camera (got a "
       "boolean)"},
      {"camera.captureTexture({}, {w = 8, h = 8}, f)",
       "camera.captureTexture: the camera must be a node, a camera's name, or left out for the active camera (got a "
       "table)"},
  };
  // The rows refer to this global f as their callback. If it were missing, f would be nil in each
  // of them and the calls would no longer be wrong only in the argument under test.
  ASSERT_EQ(error_of(host, "f = function() end"), "(no error)");
  for (const Case& c : cases) EXPECT_EQ(error_of(host, c.call), c.error) << c.call;
  EXPECT_TRUE(vexmora_script::take_capture_requests(host).empty());
  // Callbacks of byte captures are kept in the capture state, while those of texture captures wait
  // in the texture registry, so both places have to be looked at.
  EXPECT_TRUE(host.capture->borrow()->callbacks.empty());
  EXPECT_TRUE(host.textures->borrow()->pending.empty());
}

// The script leaves out, spells differently or rounds almost every option once, and the requests
// are then compared whole, so a changed default shows up as well as a misread option.
TEST(CameraCapture, AcceptedCallsQueueTheirRequests) {
  ScriptHost host = vexmora_script::install_global_api();
  ASSERT_EQ(error_of(host, R"(
    local f = function() end
    camera.capture({w = 1.5, h = 4096}, f)
    camera.capture(nil, {w = 8, h = 8, format = 'JPG', ui = 0}, f)
    camera.capture('Overhead', {w = 8, h = 8, format = 'jpeg', quality = 99.5, draws = false}, f)
    camera.captureTexture({__id = 7}, {w = 2, h = 3, ui = true, draws = 1}, f)
  )"),
            "(no error)");
  // Requests come out in the order of the calls. Taking them hands them to the host but answers
  // nothing, which is why the waiting count further down is still 4.
  const std::vector<CaptureRequest> got = vexmora_script::take_capture_requests(host);
  ASSERT_EQ(got.size(), 4u);
  // A width of 1.5 rounds up to 2, and 4096 is still inside the range. No camera was named, so the
  // second field stays empty. The format falls back to PNG, and the request carries quality 90
  // even though a script may not set a quality for PNG.
  EXPECT_EQ(got[0], (CaptureRequest{std::nullopt, std::monostate{}, 2, 4096, 1, CaptureFormat::png, 90, false, false}));
  // 'JPG' is accepted as another spelling of jpeg. The option ui = 0 counts as true, since in Lua
  // only nil and false are false.
  EXPECT_EQ(got[1], (CaptureRequest{std::nullopt, std::monostate{}, 8, 8, 2, CaptureFormat::jpeg, 90, true, false}));
  // Quality 99.5 rounds to 100, which is still allowed. A camera given as text travels as its
  // name, and a node handle, as in the next request, travels as its number.
  EXPECT_EQ(got[2],
            (CaptureRequest{std::nullopt, std::string("Overhead"), 8, 8, 3, CaptureFormat::jpeg, 100, false, false}));
  // A texture capture takes its id from the texture registry.
  EXPECT_EQ(got[3], (CaptureRequest{std::string("img:1"), std::uint32_t{7}, 2, 3, 1, CaptureFormat::texture, 90,
                                    true, true}));
  // One limit is shared by both kinds: three byte captures and one texture capture make 4. Their
  // ids are counted separately, so the texture capture has id 1 although byte capture 1 exists
  // too.
  EXPECT_EQ(host.capture->borrow()->waiting, 4u);
  EXPECT_EQ(host.capture->borrow()->texture_ids, std::vector<std::uint64_t>{1});
}

// The test follows a full queue from the refusal through out-of-order answers to free room again.
// Later steps count on the state left by earlier ones, so their order matters.
TEST(CameraCapture, AnswersArriveInALaterPassAndTheFifthWaitingCaptureIsRefused) {
  ScriptHost host = vexmora_script::install_global_api();
  // Each turn of the loop has its own local named inside, which is true only while camera.capture
  // is running. A callback invoked from within that call would therefore set during to true. The
  // second callback raises an error after recording its answer.
  ASSERT_EQ(error_of(host, R"(
    answers, during = {}, false
    for i = 1, 5 do
      local inside = true
      camera.capture({w = 8, h = 8}, function(bytes, err)
        if inside then during = true end
        answers[#answers + 1] = i .. ':' .. tostring(bytes) .. ':' .. tostring(err)
        if i == 2 then error('boom') end
      end)
      inside = false
    end
    camera.captureTexture({w = 8, h = 8}, function(name, err) answers[#answers + 1] = 'tex:' .. tostring(err) end)
  )"),
            "(no error)");
  // The fifth capture and the texture capture have been turned down by now, yet neither callback
  // has run. A full queue is not raised as an error in the script; it is an answer like the others
  // and waits for a delivery pass.
  EXPECT_EQ(first(host, "return #answers"), "0");
  // The two kinds of answer are delivered by separate functions. The byte capture's refusal comes
  // before the texture's below because its function is called first.
  vexmora_script::deliver_capture_results(host);
  vexmora_script::deliver_texture_replies(host);
  EXPECT_EQ(first(host, "return table.concat(answers, ' | ')"),
            "5:nil:4 captures are already waiting for the GPU — wait for one to answer | tex:4 captures are already "
            "waiting for the GPU — wait for one to answer");

  // Completions arrive in their order; a failing callback is one message
  // and the next answer still arrives.
  vexmora_script::complete_capture(host, 2, std::string("\x89PNG two"));
  // Capture 2 finished before capture 1, so the answers below read 2 and then 1. Completion order
  // counts, not the order of the calls.
  vexmora_script::complete_capture(host, 1, vexmora_core::fail("that node no longer exists"));
  // A place is given back when the capture completes, not when its callback runs: the count is
  // down from 4 to 2 before the delivery pass.
  EXPECT_EQ(host.capture->borrow()->waiting, 2u);
  (void)vexmora_script::drain_console(host);
  // The console was emptied just before this pass, so the single line counted below can only come
  // from the failing callback.
  vexmora_script::deliver_capture_results(host);
  // The join starts at index 3 to skip the two refusals delivered earlier. Answer 2 is in the list
  // because its callback stored it before raising the error.
  EXPECT_EQ(first(host, "return table.concat(answers, ' | ', 3)"),
            "2:\x89PNG two:nil | 1:nil:that node no longer exists");
  EXPECT_EQ(first(host, "return tostring(during)"), "false");
  const auto lines = vexmora_script::drain_console(host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 2);
  // Comparing rfind from position 0 with 0 tests for a prefix. The rest of the line holds Lua's
  // own message with its source position, so only the word raised by the script is looked for.
  EXPECT_EQ(lines[0].text.rfind("camera.capture callback: ", 0), 0u) << lines[0].text;
  EXPECT_NE(lines[0].text.find("boom"), std::string::npos) << lines[0].text;

  // Room again: the next capture is queued; a completion with none waiting
  // leaves the count at 0.
  ASSERT_EQ(error_of(host, "camera.capture({w = 8, h = 8}, function() end)"), "(no error)");
  // None of the requests has been taken before this point, so the four accepted earlier are still
  // queued next to the new one. Completing captures 1 and 2 did not remove their requests.
  EXPECT_EQ(vexmora_script::take_capture_requests(host).size(), 5u);
  // Three captures are waiting here, two left from the loop and the one just queued. Four
  // completions are sent, so the last one finds the count already at 0 and must not push an
  // unsigned number below it.
  for (std::uint64_t id : {3, 4, 6, 99}) vexmora_script::complete_capture(host, id, std::string("x"));
  EXPECT_EQ(host.capture->borrow()->waiting, 0u);
}

// Without a renderer both calls still return normally. Nothing is queued for the host, and the
// reason comes to the callback as its err argument in the next delivery pass.
TEST(CameraCapture, AHostThatDrawsNothingAnswersNoRenderer) {
  ScriptHost host = vexmora_script::install_global_api();
  vexmora_script::set_host_draws(host, false);
  ASSERT_EQ(error_of(host, R"(
    got = {}
    camera.capture({w = 8, h = 8}, function(b, e) got[#got + 1] = e end)
    camera.captureTexture({w = 8, h = 8}, function(n, e) got[#got + 1] = e end)
  )"),
            "(no error)");
  EXPECT_TRUE(vexmora_script::take_capture_requests(host).empty());
  vexmora_script::deliver_capture_results(host);
  vexmora_script::deliver_texture_replies(host);
  EXPECT_EQ(first(host, "return table.concat(got, ',')"), "no renderer,no renderer");
}

// A finished texture capture is not answered directly. Its picture goes into the texture registry
// as an upload, and the callback runs only after the upload has been answered; a failed capture
// skips the upload.
TEST(CameraCapture, ATextureCaptureHandsItsPictureToTheRegistry) {
  ScriptHost host = vexmora_script::install_global_api();
  ASSERT_EQ(error_of(host, R"(
    got = {}
    for i = 1, 3 do
      camera.captureTexture({w = 2, h = 2}, function(n, e) got[#got + 1] = tostring(n) .. '/' .. tostring(e) end)
    end
  )"),
            "(no error)");
  // Finishing the first of three moves the last into its place.
  vexmora_script::CapturedPicture picture{2, 2, std::vector<std::uint8_t>(16, 255)};
  vexmora_script::complete_capture_texture(host, 1, picture);
  // The ids were 1, 2, 3. The last one takes the place of the removed one and the list gets
  // shorter, so code must not take its order for the order of the calls.
  EXPECT_EQ(host.capture->borrow()->texture_ids, (std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(host.capture->borrow()->waiting, 2u);
  // An id no longer listed (the world was reset) still reaches the
  // registry, and the count stays.
  host.capture->borrow_mut()->texture_ids.clear();
  // The count falls only for an id found in the list. With the list cleared, this completion
  // leaves 2 waiting, but its error is still passed on so that the callback gets an answer.
  vexmora_script::complete_capture_texture(host, 2, vexmora_core::fail("the GPU could not read the picture back"));
  EXPECT_EQ(host.capture->borrow()->waiting, 2u);

  const auto uploads = vexmora_script::take_texture_uploads(host);
  // Only the successful capture leaves an upload. Its picture of 2 by 2 pixels with 4 bytes each
  // makes the 16 bytes checked below.
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].key, "img:1");
  EXPECT_EQ(uploads[0].picture.rgba.size(), 16u);
  // The test acts as the uploader here and answers id 1 with the texture's name. Until this reply
  // is posted, the first callback has nothing to receive.
  vexmora_script::post_texture_reply(*host.textures->borrow_mut(), 1, std::string("img:1"));
  vexmora_script::deliver_texture_replies(host);
  // The failure of capture 2 was posted before the upload of capture 1 was answered, so it is
  // delivered first.
  EXPECT_EQ(first(host, "return table.concat(got, ' ')"), "nil/the GPU could not read the picture back img:1/nil");
}

// After a reset, completions for captures begun before it may still come in. They must find no
// callback to run and must not disturb the new count.
TEST(CameraCapture, AResetForgetsWaitingCaptures) {
  ScriptHost host = vexmora_script::install_global_api();
  ASSERT_EQ(error_of(host, R"(
    got = 0
    camera.capture({w = 8, h = 8}, function() got = got + 1 end)
    camera.captureTexture({w = 8, h = 8}, function() got = got + 1 end)
  )"),
            "(no error)");
  vexmora_script::reset_host(host, {});
  EXPECT_EQ(host.capture->borrow()->waiting, 0u);
  EXPECT_TRUE(vexmora_script::take_capture_requests(host).empty());
  // Both late completions use id 1, the id each kind gave to its capture before the reset.
  vexmora_script::complete_capture(host, 1, std::string("late"));
  vexmora_script::complete_capture_texture(host, 1, vexmora_core::fail("late"));
  vexmora_script::deliver_capture_results(host);
  vexmora_script::deliver_texture_replies(host);
  // The answer is "0" and not "nil", so the script's global is still there and neither callback
  // has raised it.
  EXPECT_EQ(first(host, "return got"), "0");
}

// Each row makes one named install step fail and then compares the reports and which tables exist.
// The rest of the API has to be installed whichever step failed.
TEST(CameraCapture, WithoutTheTablesTheyJoinTheStepsSayWhyAndTheRestGoesOn) {
  struct Case {
    // This name goes into InstallOptions::fail_name and selects the table whose installation
    // fails.
    const char* fail;
    std::vector<std::string> reports;
    // These are the Lua types of camera, assets, audio.preload and data, joined by tabs in that
    // order. In the first row camera is nil and the other three are present.
    const char* types;
  };
  const Case cases[] = {
      {"camera", {"[lua] failed to install camera.capture: the camera table is not installed"},
       "nil\ttable\tfunction\ttable"},
      {"assets",
       {"[lua] failed to install the runtime texture API: assets is not a table"},
       "table\tnil\tfunction\ttable"},
  };
  for (const Case& c : cases) {
    vexmora_script::InstallOptions options;
    std::vector<std::string> reports;
    // The reporter receives a view of the text, so each line is copied into a string of its own to
    // be compared after the installation.
    options.report = [&](std::string_view l) { reports.emplace_back(l); };
    options.fail_name = c.fail;
    ScriptHost host = vexmora_script::install_global_api(options);
    EXPECT_EQ(reports, c.reports) << c.fail;
    EXPECT_EQ(first(host, "return type(camera) .. '\t' .. type(assets) .. '\t' .. type(audio.preload) .. '\t' .. "
                          "type(data)"),
              c.types)
        << c.fail;
  }
}

}  // namespace capture_api_test
