import { useState, type FormEvent } from "react";
import { BUTTON_CLASS, INPUT_CLASS } from "../ui/uiClasses";

/** The numbered choices a sign-in pane asks for, one button each; a click sends the choice's digit. */
export function SignInChoices({ choices, onAnswer }: { choices: { n: string; label: string }[]; onAnswer: (n: string) => void }) {
  return (
    <div role="group" aria-label="Sign-in method" className="flex flex-wrap gap-2">
      {choices.map((choice) => (
        <button key={choice.n} type="button" className={BUTTON_CLASS} onClick={() => onAnswer(choice.n)}>
          {choice.label}
        </button>
      ))}
    </div>
  );
}

/** The code a sign-in pane asks for; the field empties once the answer went through. */
export function SignInCodeForm({ placeholder, onAnswer }: { placeholder: string; onAnswer: (code: string) => Promise<boolean> }) {
  const [code, setCode] = useState("");
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const text = code.trim();
    if (text !== "") void onAnswer(text).then((went) => went && setCode(""));
  };
  return (
    <form className="flex items-center gap-2" onSubmit={submit}>
      <input
        aria-label="Code from the browser"
        placeholder={placeholder}
        autoFocus
        value={code}
        onChange={(event) => setCode(event.target.value)}
        className={`${INPUT_CLASS} flex-1 font-mono`}
      />
      <button type="submit" className={BUTTON_CLASS} disabled={code.trim() === ""}>
        Continue
      </button>
    </form>
  );
}
