// A real WebSocket server on the loopback interface for the socket and session tests. It records
// every client message and lets a test answer, drop or refuse connections.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { WebSocket as WsClient, WebSocketServer, type WebSocket } from "ws";
import type { WebSocketLike } from "./roomSocket";

export interface ReceivedMessage {
  type: string;
  client_msg_id: string;
  room_id: string;
  player_id: string;
  payload: Record<string, unknown>;
}

// The client side: the `ws` package's WebSocket, which like a browser sends queued messages
// before its close frame (jsdom's defers them and loses a ROOM_LEAVE sent just before close).
export function wsClient(url: string): WebSocketLike {
  return new WsClient(url) as unknown as WebSocketLike;
}

export interface TestRoomServer {
  baseUrl: string;
  // Paths of every upgrade request, refused ones included.
  upgradePaths: string[];
  received: ReceivedMessage[];
  connections: WebSocket[];
  // Close codes of the connections that have ended, in order.
  closeCodes: number[];
  // When set, upgrade requests are answered with this HTTP status instead of a WebSocket.
  refuseWith: number | null;
  // Called for every message; the default does nothing.
  onMessage: (message: ReceivedMessage, socket: WebSocket) => void;
  latest(): WebSocket;
  sendTo(socket: WebSocket, value: unknown): void;
  waitFor<T>(probe: () => T | undefined | null | false, timeoutMs?: number): Promise<T>;
  close(): Promise<void>;
}

export async function startTestRoomServer(): Promise<TestRoomServer> {
  const http: Server = createServer((_request, response) => {
    response.statusCode = 404;
    response.end();
  });
  const wss = new WebSocketServer({ noServer: true });
  const server: TestRoomServer = {
    baseUrl: "",
    upgradePaths: [],
    received: [],
    connections: [],
    closeCodes: [],
    refuseWith: null,
    onMessage: () => {},
    latest() {
      const socket = server.connections[server.connections.length - 1];
      if (!socket) throw new Error("no connection yet");
      return socket;
    },
    sendTo(socket, value) {
      socket.send(typeof value === "string" ? value : JSON.stringify(value));
    },
    async waitFor(probe, timeoutMs = 3000) {
      const started = Date.now();
      for (;;) {
        const value = probe();
        if (value !== undefined && value !== null && value !== false) return value as never;
        if (Date.now() - started > timeoutMs) throw new Error("condition not reached in time");
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
    },
    close() {
      for (const socket of wss.clients) socket.terminate();
      return new Promise((resolve) => {
        wss.close();
        http.closeAllConnections();
        http.close(() => resolve());
      });
    },
  };
  http.on("upgrade", (request, socket, head) => {
    server.upgradePaths.push(request.url ?? "");
    if (server.refuseWith !== null) {
      socket.end(`HTTP/1.1 ${server.refuseWith} Refused\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      return;
    }
    wss.handleUpgrade(request, socket, head, (ws) => {
      server.connections.push(ws);
      ws.on("close", (code) => server.closeCodes.push(code));
      ws.on("message", (data, isBinary) => {
        if (isBinary) return;
        const message = JSON.parse(String(data)) as ReceivedMessage;
        server.received.push(message);
        server.onMessage(message, ws);
      });
    });
  });
  await new Promise<void>((resolve) => http.listen(0, "127.0.0.1", resolve));
  server.baseUrl = `http://127.0.0.1:${(http.address() as AddressInfo).port}`;
  return server;
}
