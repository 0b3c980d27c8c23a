// The breach lookup: one request to the public breach service, and what its answer means.
// Only a real answer is shown as a finding; anything else says what went wrong.

export const BREACH_HOST = 'https://haveibeenpwned.com';

export type BreachResult =
  | { kind: 'found'; count: number; names: string[] }
  | { kind: 'clean' }
  | { kind: 'status'; status: number }
  | { kind: 'unreachable' };

/** The field's text is acceptable when it is not blank and holds an at sign. */
export const isAcceptableAddress = (text: string): boolean => text.trim() !== '' && text.includes('@');

export function breachUrl(address: string): string {
  return `${BREACH_HOST}/api/v3/breachedaccount/${encodeURIComponent(address.trim())}?truncateResponse=false`;
}

/** The answer as status and body text, or null when no answer came. */
export function interpretAnswer(answer: { status: number; body: string } | null): BreachResult {
  if (answer === null) return { kind: 'unreachable' };
  if (answer.status === 404) return { kind: 'clean' };
  if (answer.status !== 200) return { kind: 'status', status: answer.status };
  let list: unknown;
  try {
    list = JSON.parse(answer.body);
  } catch {
    // A 200 without a readable list tells us nothing about the address.
    return { kind: 'unreachable' };
  }
  if (!Array.isArray(list)) return { kind: 'unreachable' };
  const names = list.map((entry: unknown) => {
    const e = (typeof entry === 'object' && entry !== null ? entry : {}) as Record<string, unknown>;
    const title = typeof e.Title === 'string' ? e.Title : '';
    return title !== '' ? title : typeof e.Name === 'string' ? e.Name : '';
  });
  return { kind: 'found', count: list.length, names };
}

export async function lookupBreaches(address: string, fetcher: typeof fetch = fetch): Promise<BreachResult> {
  try {
    const response = await fetcher(breachUrl(address), {
      method: 'GET',
      headers: { 'hibp-api-key': '', 'User-Agent': 'Klarix-PC-Cleaner' },
    });
    const body = response.status === 200 ? await response.text() : '';
    return interpretAnswer({ status: response.status, body });
  } catch {
    return interpretAnswer(null);
  }
}
