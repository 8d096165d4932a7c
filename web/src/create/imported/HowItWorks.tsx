// The "How it works" page of the workflow dialog: seven numbered steps.
import { HOW_IT_WORKS, HOW_IT_WORKS_STEPS } from "./dialog_texts";

export function HowItWorks() {
  return (
    <section aria-label={HOW_IT_WORKS}>
      <ol className="list-decimal space-y-3 pl-5 text-sm">
        {HOW_IT_WORKS_STEPS.map((step) => (
          <li key={step.title}>
            <div className="font-semibold">{step.title}</div>
            <p className="opacity-80">
              {step.text.map((part, i) => (part.bold ? <strong key={i}>{part.text}</strong> : <span key={i}>{part.text}</span>))}
            </p>
          </li>
        ))}
      </ol>
    </section>
  );
}
