// The engine provider's value as the Create screen reads it.
import { createContext, useContext } from "react";
import type { CreateExpValue } from "./types";

export const CreateExpContext = createContext<CreateExpValue | null>(null);

export function useCreateExp(): CreateExpValue {
  const value = useContext(CreateExpContext);
  if (!value) throw new Error("useCreateExp is used outside CreateExpProvider.");
  return value;
}
