export default {
  title: "Schnellstarter"
};
