import type * as v from "valibot";
import type {
  ChartPage,
  CreateRoomResponse,
  Difficulty,
  LevelFilter,
  LobbyResponse,
  PlayStyle,
  RoomSettings,
} from "./protocol";
import { anyJson, chartPageSchema, check, createRoomResponseSchema, lobbyResponseSchema } from "./schemas";
import { backendCertificateChecker, CERTIFICATE_ERROR_CODE, certificateFailure, type CertificateChecker } from "./serverCertificate";

// Access to the arena server's HTTP endpoints: stateless requests, one error kind.

export class WorkerApiError extends Error {
  readonly status: number;
  readonly code: string | null;

  constructor(message: string, status: number, code: string | null = null) {
    super(message);
    this.name = "WorkerApiError";
    this.status = status;
    this.code = code;
  }
}

export const API_URL_REQUIRED = "Worker API URL is required.";

// The base URL without blanks and trailing "/" followed by `path`; blank fails before any request.
export function apiUrl(baseUrl: string, path: string): string {
  const base = baseUrl.trim();
  if (base === "") throw new WorkerApiError(API_URL_REQUIRED, 0);
  return base.replace(/\/+$/, "") + path;
}

// The lobby and room-creation answers are records of the protocol module, checked by ./schemas.
export type { CreateRoomResponse, LobbyResponse, LobbyRoomSummary, OpenVocabulary } from "./protocol";

export interface ChartQuery {
  cursor?: string | null;
  play_style?: PlayStyle | string | null;
  level_filter?: LevelFilter | string | null;
  difficulty?: Difficulty | string | null;
  keyword?: string | null;
  level?: number | null;
  limit?: number | null;
}

export type FetchLike = (input: string, init: RequestInit) => Promise<Response>;

async function errorFromResponse(response: Response): Promise<WorkerApiError> {
  let message = `Request failed with status ${response.status}.`;
  let code: string | null = null;
  try {
    const body: unknown = JSON.parse(await response.text());
    const error = typeof body === "object" && body !== null ? (body as { error?: unknown }).error : undefined;
    if (typeof error === "object" && error !== null) {
      const envelope = error as { message?: unknown; code?: unknown };
      if (typeof envelope.message === "string") message = envelope.message;
      if (typeof envelope.code === "string") code = envelope.code;
    }
  } catch {
    // Not JSON (a proxy's plain-text page, say): the status alone describes the failure.
  }
  return new WorkerApiError(message, response.status, code);
}

export const INVALID_RESPONSE_CODE = "INVALID_RESPONSE";

// A success whose body is not JSON, or not the record the caller expects, fails like any other
// answer the client cannot use: with a WorkerApiError that says what was wrong.
function invalidResponse(response: Response, fault: string): WorkerApiError {
  return new WorkerApiError(`Invalid response from server: ${fault}.`, response.status, INVALID_RESPONSE_CODE);
}

// Network failures reject with the platform's own error, unchanged, except a refused certificate
// of an https server: a WorkerApiError (CERTIFICATE_ERROR) that says what was wrong with it.
export async function requestJson<S extends v.GenericSchema<unknown, unknown>>(
  baseUrl: string,
  path: string,
  init: { method: string; body?: unknown },
  schema: S,
  fetchImpl: FetchLike = (input, requestInit) => fetch(input, requestInit),
  certificates: CertificateChecker = backendCertificateChecker,
): Promise<v.InferOutput<S>> {
  const url = apiUrl(baseUrl, path);
  let response: Response;
  try {
    response = await fetchImpl(url, {
      method: init.method,
      headers: { "content-type": "application/json; charset=utf-8" },
      ...(init.body === undefined ? {} : { body: JSON.stringify(init.body) }),
    });
  } catch (error) {
    const refused = await certificateFailure(url, certificates);
    if (refused !== null) throw new WorkerApiError(refused, 0, CERTIFICATE_ERROR_CODE);
    throw error;
  }
  if (!response.ok) throw await errorFromResponse(response);
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
  } catch {
    throw invalidResponse(response, "not JSON");
  }
  const checked = check(schema, body);
  if (!checked.ok) throw invalidResponse(response, checked.issue);
  return checked.value;
}

export function chartQueryString(query: ChartQuery): string {
  const params = new URLSearchParams();
  for (const name of ["cursor", "play_style", "level_filter", "difficulty", "keyword"] as const) {
    const value = query[name]?.trim();
    if (value) params.append(name, value);
  }
  for (const name of ["level", "limit"] as const) {
    const value = query[name];
    if (typeof value === "number" && Number.isFinite(value)) params.append(name, String(value));
  }
  return params.toString();
}

export class ArenaApiClient {
  constructor(
    private readonly fetchImpl?: FetchLike,
    private readonly certificates?: CertificateChecker,
  ) {}

  fetchLobby(baseUrl: string): Promise<LobbyResponse> {
    return requestJson(baseUrl, "/api/lobby", { method: "GET" }, lobbyResponseSchema, this.fetchImpl, this.certificates);
  }

  createRoom(baseUrl: string, settings: RoomSettings): Promise<CreateRoomResponse> {
    return requestJson(baseUrl, "/api/rooms", { method: "POST", body: settings }, createRoomResponseSchema, this.fetchImpl, this.certificates);
  }

  fetchCharts(baseUrl: string, query: ChartQuery): Promise<ChartPage> {
    return requestJson(baseUrl, `/api/charts?${chartQueryString(query)}`, { method: "GET" }, chartPageSchema, this.fetchImpl, this.certificates);
  }

  // The answer is not read beyond being JSON.
  sendFeedback(baseUrl: string, report: unknown): Promise<unknown> {
    return requestJson(baseUrl, "/api/feedback", { method: "POST", body: report }, anyJson, this.fetchImpl, this.certificates);
  }
}
