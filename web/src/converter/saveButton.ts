// The results' Save button: once saved it is disabled but keeps readable
// colours (the rule for this class is in styles/index.css).

export const SAVED_CLASS = "converter-saved";

export const saveButtonClass = (saved: boolean): string => (saved ? `btn ${SAVED_CLASS}` : "btn");
