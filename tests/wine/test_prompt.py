"""The start-up prompt: buttons from the two flag bits, the caption rules,
and what each answer leads to (the main dialog, or the end of the
program). No or Cancel at the prompt, like Close on the dialog after it,
ends the program as stopped by the user (exit code 2)."""

from harness import (CAPTION, CFG_HAS_CAPTION, CFG_PROMPT_BUTTONS, CFG_PROMPT_OK_CANCEL,
                     EXIT_STOPPED, WineTest, make_sfx, press, run)

PROMPT = "Unpack the test files?\nThey go into a folder of your choice."


class StartPrompt(WineTest):
    # flags (PROMPT_BUTTONS, PROMPT_OK_CANCEL), the buttons shown, the
    # answer given, whether the main dialog follows
    BUTTON_TABLE = [
        ((0, 0), ["OK"], "OK", True),
        ((0, 1), ["OK"], "OK", True),  # OK_CANCEL alone has no effect
        ((1, 0), ["Yes", "No"], "Yes", True),
        ((1, 0), ["Yes", "No"], "No", False),
        ((1, 1), ["OK", "Cancel"], "OK", True),
        ((1, 1), ["OK", "Cancel"], "Cancel", False),
    ]

    def test_buttons_and_answers(self):
        for i, ((buttons_bit, ok_cancel_bit), buttons, answer, goes_on) in enumerate(
                self.BUTTON_TABLE):
            with self.subTest(flags=(buttons_bit, ok_cancel_bit), answer=answer):
                img = make_sfx(self.path(f"p{i}.exe"), prompt=PROMPT)
                flags = img.config("flags") & ~(CFG_PROMPT_BUTTONS | CFG_PROMPT_OK_CANCEL)
                flags |= CFG_PROMPT_BUTTONS if buttons_bit else 0
                flags |= CFG_PROMPT_OK_CANCEL if ok_cancel_bit else 0
                img.patch(flags=flags)
                r = run(img.write(self.path(f"p{i}.exe")), script=press(answer, 2))
                self.assertFalse(r.timed_out, r.describe())
                self.assertGreaterEqual(len(r.windows), 1, r.describe())
                self.assertEqual(r.windows[0]["event"], "box", r.describe())
                self.assertBox(r.windows[0], PROMPT, "none", buttons, CAPTION, r)
                if goes_on:
                    self.assertEqual(len(r.windows), 2, r.describe())
                    self.assertMainDialog(r.windows[1], r)
                else:
                    self.assertEqual(len(r.windows), 1, r.describe())
                self.assertEqual(r.exit_code, EXIT_STOPPED, r.describe())

    def test_builder_button_options(self):
        for i, (option, buttons) in enumerate((("ok", ["OK"]), ("yesno", ["Yes", "No"]),
                                               ("okcancel", ["OK", "Cancel"]))):
            with self.subTest(option):
                img = make_sfx(self.path(f"b{i}.exe"), prompt=PROMPT, prompt_buttons=option)
                r = run(img.write(self.path(f"b{i}.exe")), script=press(buttons[0], 2))
                self.assertBox(r.windows[0], PROMPT, "none", buttons, CAPTION, r)
                self.assertEqual(r.exit_code, EXIT_STOPPED, r.describe())

    def test_caption_rules(self):
        # caption string, whether CFG_HAS_CAPTION stays set, expected caption
        table = [
            ("Setup of the Tests", True, "Setup of the Tests"),
            ("", True, CAPTION),
            ("Setup of the Tests", False, CAPTION),
            ("C" * 64, True, "C" * 64),
        ]
        for i, (caption, keep_bit, expected) in enumerate(table):
            with self.subTest(caption=caption, has_caption=keep_bit):
                img = make_sfx(self.path(f"c{i}.exe"), prompt=PROMPT, caption=caption)
                if not keep_bit:
                    img.patch(flags=img.config("flags") & ~CFG_HAS_CAPTION)
                r = run(img.write(self.path(f"c{i}.exe")), script=press("OK", 2))
                self.assertBox(r.windows[0], PROMPT, "none", ["OK"], expected, r)
                self.assertEqual(r.exit_code, EXIT_STOPPED, r.describe())

    def test_no_prompt_without_text(self):
        img = make_sfx(self.path("n.exe"), prompt="", prompt_buttons="yesno")
        r = run(img.write(self.path("n.exe")), script=press(2))
        self.assertFalse(r.boxes, r.describe())
        self.assertEqual(len(r.dialogs), 1, r.describe())

    def test_longest_prompt_is_shown_whole(self):
        text = ("0123456789abcdef" * 33)[:513]
        img = make_sfx(self.path("l.exe"), prompt=text)
        r = run(img.write(self.path("l.exe")), script=press("OK", 2))
        self.assertBox(r.windows[0], text, "none", ["OK"], CAPTION, r)


if __name__ == "__main__":
    import unittest
    unittest.main()
