// The help view's state: the section shown and the one question opened in it (none when 0).

export interface HelpState {
  sectionId: string;
  open: number; // the 1-based number of the opened question, 0 = none
}

export type HelpAction = { type: 'choose'; sectionId: string } | { type: 'toggle'; question: number };

export function initialHelp(sectionId: string): HelpState {
  return { sectionId, open: 0 };
}

// Choosing a section closes its question; a question opens (closing the other) or closes.
export function helpReducer(state: HelpState, action: HelpAction): HelpState {
  switch (action.type) {
    case 'choose':
      return { sectionId: action.sectionId, open: 0 };
    case 'toggle':
      return { ...state, open: state.open === action.question ? 0 : action.question };
  }
}
