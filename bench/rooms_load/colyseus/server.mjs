// The comparison peer: a Colyseus room that relays every message of a duel to the other player.
// Prints the port it listens on, then serves until stdin closes or SIGTERM.
import http from "node:http";
import { Server, Room } from "@colyseus/core";
import { WebSocketTransport } from "@colyseus/ws-transport";

class Duel extends Room {
  maxClients = 2;
  onCreate() {
    this.onMessage("*", (client, type, message) => {
      for (const other of this.clients) if (other !== client) other.send(type, message);
    });
  }
}

const httpServer = http.createServer();
const gameServer = new Server({
  greet: false,
  gracefullyShutdown: false,
  transport: new WebSocketTransport({ server: httpServer, perMessageDeflate: false }),
});
gameServer.define("duel", Duel).filterBy(["duel"]);
await gameServer.listen(Number(process.argv[2] || 0), "127.0.0.1");
process.stdout.write(`port ${httpServer.address().port}\n`);
const quit = () => process.exit(0);
process.stdin.on("end", quit);
process.stdin.resume();
process.on("SIGTERM", quit);
