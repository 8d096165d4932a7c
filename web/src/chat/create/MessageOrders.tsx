// The order cards under an answer that placed Create orders, kept current
// with the order store.
import type { Message } from "../store";
import { OrderCardView, type OrderCardActions } from "./OrderCard";
import { declineFromCard, ordersOfMessage, startOrder, stopOrder } from "./order_actions";
import { useCreateOrderStore } from "./order_store";

const actions: OrderCardActions = {
  approve: (order) => void startOrder(order.id, order.state === "repricing" ? "approveDifference" : "approve"),
  decline: (order) => declineFromCard(order.id),
  stop: (order) => stopOrder(order.id),
};

export function MessageOrders({ message }: { message: Message }) {
  // Any change of the orders re-reads this answer's.
  useCreateOrderStore((state) => state.orders);
  const orders = ordersOfMessage(message);
  if (!orders.length) return null;
  const store = useCreateOrderStore.getState();
  return (
    <div data-testid="order-cards">
      {orders.map((order) => (
        <OrderCardView key={order.id} order={order} running={store.isRunning(order.id)} actions={actions} />
      ))}
    </div>
  );
}
